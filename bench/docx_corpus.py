#!/usr/bin/env python3
"""Writes the Word import benchmark's guide: a large Russian user guide in Markdown, and pandoc
turns it into .docx (the files are made here, never committed).

    docx_corpus.py <folder> [chapters]

<folder>/guide.md, <folder>/img/*.png   the guide: <chapters> (default 300) chapters of about 1500
                                        words, each with level-2 headings, a table, a 160x90 PNG,
                                        a numbered list with nested bullets, a code block and a
                                        footnote
<folder>/guide.docx                     pandoc's Word file of it
<folder>/guide-text.docx                the same guide without its pictures
The text comes from a fixed seed, so every run makes the same guide.
"""
import os
import random
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_corpus import WORDS  # noqa: E402  (the same Russian words as the site benchmark)

TOPICS = ["Установка", "Настройка доступа", "Параметры запуска", "Проверка работы", "Резервное копирование",
          "Журнал событий", "Обновление версии", "Пользователи и роли", "Сетевые адреса", "Отчёты"]


def png(path, width, height, seed):
    # A picture with gradients and a few shapes, like a small screenshot: the encoder has work.
    n, (r0, g0, b0) = seed
    box = bytes((250 - n // 256 % 250, 255 - n % 256, 240))
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            inside = 20 < x < 140 and 15 < y < 40
            row += bytes(((r0 + x) % 256, (g0 + y * 2) % 256, (b0 + (x ^ y)) % 256)) if not inside else box
        rows.append(bytes(row))
    raw = b"".join(rows)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def sentence(rng, words):
    text = " ".join(rng.choice(WORDS) for _ in range(words))
    return text[0].upper() + text[1:] + "."


def paragraph(rng, words):
    out, left = [], words
    while left > 0:
        n = min(left, rng.randint(8, 16))
        out.append(sentence(rng, n))
        left -= n
    return " ".join(out)


def chapter(rng, n, with_images):
    topic = TOPICS[n % len(TOPICS)]
    lines = [f"# Глава {n}. {topic}", ""]
    words = 0
    for part in range(3):
        lines += [f"## {topic}: шаг {part + 1}", ""]
        for _ in range(4):
            text = paragraph(rng, 118)
            if part == 0 and words == 0:
                text += f"[^n{n}]"
            lines += [text, ""]
            words += 118
        if part == 0:
            lines += ["| Параметр | Значение | Описание |", "|---|---|---|"]
            for k in range(5):
                lines.append(f"| параметр_{k} | {rng.randint(1, 999)} | {sentence(rng, 6)} |")
            lines.append("")
            words += 40
        if part == 1:
            if with_images:
                lines += [f"![Окно настройки, глава {n}](img/ch{n:03}.png)", ""]
            lines += ["1. " + sentence(rng, 8), "    - " + sentence(rng, 6), "    - " + sentence(rng, 6),
                      "2. " + sentence(rng, 8), "3. " + sentence(rng, 8), ""]
            words += 44
        if part == 2:
            lines += ["```", "[server]", f"port = {8000 + n}", 'name = "узел"', "", "[log]", "level = \"info\"", "```", ""]
    lines += [f"[^n{n}]: Примечание к главе {n}: {sentence(rng, 12)}", ""]
    return lines, words


def write(folder, chapters, with_images):
    rng = random.Random(20240611)
    lines = ["---", "title: Руководство администратора", "---", ""]
    for n in range(1, chapters + 1):
        part, _ = chapter(rng, n, with_images)
        lines += part
    name = "guide.md" if with_images else "guide-text.md"
    with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
    target = "guide.docx" if with_images else "guide-text.docx"
    subprocess.run(["pandoc", "-f", "markdown", "-t", "docx", "--resource-path", folder, "-o",
                    os.path.join(folder, target), os.path.join(folder, name)], check=True)


def main():
    folder = sys.argv[1]
    chapters = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    os.makedirs(os.path.join(folder, "img"), exist_ok=True)
    for n in range(1, chapters + 1):
        png(os.path.join(folder, "img", f"ch{n:03}.png"), 160, 90, (n, ((n * 37) % 256, (n * 91) % 256, (n * 53) % 256)))
    write(folder, chapters, True)
    write(folder, chapters, False)
    print(os.path.join(folder, "guide.docx"))


if __name__ == "__main__":
    main()
