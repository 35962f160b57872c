#!/usr/bin/env python3
"""Writes the synthetic documentation corpus of the site benchmark, in three forms from one text.

    site_corpus.py <folder> <pages> [--images]

<folder>/zabrel   a project: documents/guide/content/<section>/<page>.md, source/img
<folder>/hugo     a Hugo site with minimal layouts that render the navigation of all pages
<folder>/mkdocs   a MkDocs site (its built-in theme, which shows the navigation of all pages)

Pages: <pages> in 10 sections, about 600 Russian words each, 3 to 5 headings, a list, a table,
a code block, two relative links to headings of other pages; with --images also one image each
(100 screenshots 1920x1080 and 50 icons, written once per folder and shared).
The text is made from a fixed seed, so every run builds the same corpus.
"""
import os
import shutil
import random
import struct
import sys
import zlib

WORDS = ("документация настройка система пользователь сервер программа установка файл папка доступ "
         "параметр значение окно кнопка меню раздел страница проект модуль ошибка запуск обновление "
         "резервная копия журнал отчёт таблица список поиск фильтр правило группа роль учётная запись "
         "пароль сеть адрес порт протокол сертификат ключ подпись проверка версия сборка выпуск "
         "интерфейс панель вкладка поле форма выбор режим работа данные база запрос ответ время "
         "дата событие уведомление сообщение письмо администратор оператор клиент служба агент").split()
HEADINGS = ["Общие сведения", "Установка", "Настройка доступа", "Параметры запуска", "Проверка работы",
            "Резервное копирование", "Журнал событий", "Обновление версии", "Частые вопросы"]
SECTIONS = ["Начало работы", "Установка", "Настройка", "Пользователи", "Сеть", "Безопасность",
            "Отчёты", "Интеграция", "Обслуживание", "Справочник"]
SECTION_IDS = ["start", "install", "setup", "users", "network", "security", "reports", "integration",
               "maintenance", "reference"]
TRANSLIT = dict(zip("абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
                    ["a", "b", "v", "g", "d", "e", "e", "zh", "z", "i", "y", "k", "l", "m", "n", "o", "p",
                     "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "sch", "", "y", "", "e", "yu", "ya"]))


def anchor(text):
    words, word = [], ""
    for ch in text.lower():
        if ch in TRANSLIT:
            word += TRANSLIT[ch]
        elif ch.isascii() and ch.isalnum():
            word += ch
        else:
            if word:
                words.append(word)
            word = ""
    if word:
        words.append(word)
    return "-".join(words) or "section"


def sentence(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    return words[0].capitalize() + " " + " ".join(words[1:]) + "."


def page_plan(count):
    plan = []
    for i in range(count):
        section = i * 10 // count
        plan.append((SECTION_IDS[section], f"page-{i:04d}", i))
    return plan


def page_text(rng, index, plan, images, front):
    headings = rng.sample(HEADINGS, 3 + index % 3)
    lines = []
    if front:
        lines += ["---", f"title: Страница {index} — {headings[0]}",
                  f"summary: {sentence(rng, 8)}", f"order: {index + 1}", "---", ""]
    words = 0
    for h, heading in enumerate(headings):
        lines += [f"## {heading}", ""]
        for _ in range(3):
            n = rng.randint(15, 30)
            lines += [" ".join(sentence(rng, n // 2 + 1) for _ in range(2)), ""]
            words += n
        if h == 0:
            for target in rng.sample(plan, 2):
                section, slug, number = target
                target_rng = random.Random(number)
                target_heading = target_rng.sample(HEADINGS, 3 + number % 3)[1]
                lines += [f"Подробнее: [страница {number}](../{section}/{slug}.md#{anchor(target_heading)}).", ""]
            if images:
                picture = (f"shot-{index % 100:03d}.png" if index % 3 else f"icon-{index % 50:02d}.png")
                lines += [f"![Снимок экрана {index}](img/{picture})", ""]
        if h == 1:
            lines += [f"- {sentence(rng, 6)}" for _ in range(4)] + [""]
            lines += [f"1. {sentence(rng, 5)}" for _ in range(3)] + [""]
        if h == 2:
            lines += ["| Параметр | Значение | Описание |", "|---|---|---|"]
            lines += [f"| {rng.choice(WORDS)} | {rng.randint(1, 9999)} | {sentence(rng, 5)} |" for _ in range(4)]
            lines += ["", "```bash", f"zabrel-agent --port {8000 + index} --config /etc/agent.yaml", "```", ""]
    while words < 600:
        n = rng.randint(20, 40)
        lines += [sentence(rng, n), ""]
        words += n
    return "\n".join(lines) + "\n"


def png(width, height, rows, alpha=False):
    channels = 4 if alpha else 3
    raw = b"".join(b"\x00" + row for row in rows)
    assert len(raw) == height * (width * channels + 1)
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def screenshots(folder, count):
    """Screens of an application: a header bar, a side panel, lines of text on white, a picture."""
    rng = random.Random(7)
    width, height = 1920, 1080
    ink = bytes([40, 44, 52])
    paper = bytes([255, 255, 255])
    pool = []
    for _ in range(48):  # rows of "text": runs of ink and paper like glyphs, in 3-byte pixels
        row = bytearray()
        while len(row) < width * 3:
            row += (ink if rng.random() < 0.35 else paper) * rng.randint(1, 3)
        pool.append(bytes(row[: width * 3]))
    for n in range(count):
        name = os.path.join(folder, f"shot-{n:03d}.png")
        if os.path.exists(name):
            continue
        side = bytes([rng.randint(200, 240), rng.randint(200, 240), rng.randint(220, 250)])
        bar = bytes([rng.randint(10, 90), rng.randint(60, 140), rng.randint(150, 230)])
        panel = 260 + rng.randint(0, 80)
        photo_x, photo_y = rng.randint(900, 1500), rng.randint(200, 600)
        rows = []
        for y in range(height):
            if y < 56:
                rows.append(bar * width)
                continue
            line = y % 28
            row = bytearray(side * panel)
            if 12 <= line < 24 and (y // 28) % 5 != 4:
                text = pool[(y * 7 + n) % len(pool)]
                length = 300 + ((y // 28) * 97 + n * 31) % 900
                row += text[panel * 3: (panel + length) * 3] + paper * (width - panel - length)
            else:
                row += paper * (width - panel)
            if photo_y <= y < photo_y + 300:
                shade = bytes(((photo_x + x + y + n * 13) & 0xff) for x in range(0, 360, 3))
                block = b"".join(bytes([s, (s * 3) & 0xff, 255 - s]) * 3 for s in shade)
                row[photo_x * 3: (photo_x + 360) * 3] = block
            if 20 <= line < 22 and y > 80:  # a light rule under some lines
                row[(panel + 10) * 3: (panel + 40) * 3] = bytes([210, 214, 220]) * 30
            rows.append(bytes(row[: width * 3]))
        with open(name, "wb") as out:
            out.write(png(width, height, rows))


def icons(folder, count):
    rng = random.Random(11)
    for n in range(count):
        name = os.path.join(folder, f"icon-{n:02d}.png")
        if os.path.exists(name):
            continue
        size = rng.choice([16, 20, 24, 32, 48])
        colour = bytes([rng.randint(0, 200), rng.randint(0, 200), rng.randint(0, 200)])
        rows = []
        for y in range(size):
            row = bytearray()
            for x in range(size):
                inside = (x - size / 2) ** 2 + (y - size / 2) ** 2 < (size / 2.4) ** 2
                row += colour + bytes([255 if inside else 0])
            rows.append(bytes(row))
        with open(name, "wb") as out:
            out.write(png(size, size, rows, alpha=True))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


HUGO_SINGLE = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>{{ .Title }}</title>
<link rel="stylesheet" href="/style.css"></head>
<body><nav>{{ $current := . }}{{ range .Site.Sections }}<details{{ if eq .Section $current.Section }} open{{ end }}><summary>{{ .Title }}</summary><ul>{{ range .Pages }}<li><a href="{{ .RelPermalink }}"{{ if eq . $current }} class="active"{{ end }}>{{ .Title }}</a></li>{{ end }}</ul></details>{{ end }}</nav>
<main><h1>{{ .Title }}</h1>{{ .Content }}</main>
<aside>{{ .TableOfContents }}</aside></body></html>
"""
HUGO_LIST = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>{{ .Title }}</title></head>
<body><nav>{{ range .Site.Sections }}<details><summary>{{ .Title }}</summary><ul>{{ range .Pages }}<li><a href="{{ .RelPermalink }}">{{ .Title }}</a></li>{{ end }}</ul></details>{{ end }}</nav>
<main><h1>{{ .Title }}</h1>{{ range .Pages }}<p><a href="{{ .RelPermalink }}">{{ .Title }}</a></p>{{ end }}</main></body></html>
"""
# Images through Hugo's own processing (resize to 1600 wide, WebP q90), as the builder does.
HUGO_IMAGE = """{{ $img := resources.Get (printf "img/%s" (path.Base .Destination)) }}{{ with $img }}{{ $out := . }}{{ if gt .Width 1600 }}{{ $out = .Resize "1600x webp q90 Lanczos" }}{{ else }}{{ $out = .Resize (printf "%dx webp q90" .Width) }}{{ end }}<img src="{{ $out.RelPermalink }}" alt="{{ $.Text }}" width="{{ $out.Width }}" height="{{ $out.Height }}">{{ end }}"""


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    images = "--images" in sys.argv[3:]
    shared = os.path.join(os.path.dirname(os.path.abspath(folder)), "pictures")
    if images:
        os.makedirs(shared, exist_ok=True)
        screenshots(shared, 100)
        icons(shared, 50)
    plan = page_plan(count)
    zabrel = os.path.join(folder, "zabrel")
    hugo = os.path.join(folder, "hugo")
    mkdocs = os.path.join(folder, "mkdocs")
    write(os.path.join(zabrel, "zabrel.yaml"), "project: Бенчмарк\ntheme: default\naccent: \"#1a73e8\"\n")
    write(os.path.join(zabrel, "documents/guide/document.yaml"), "title: Руководство\nversion: \"1.0\"\n")
    sections = ",\n".join(f'  {{"id": "{sid}", "title": "{title}", "icon": "book", "blurb": "Раздел {n + 1}"}}'
                          for n, (sid, title) in enumerate(zip(SECTION_IDS, SECTIONS)))
    write(os.path.join(zabrel, "documents/guide/content/sections.json"), "[\n" + sections + "\n]\n")
    write(os.path.join(hugo, "config.toml"),
          'baseURL = "/"\ntitle = "Бенчмарк"\ndisableKinds = ["taxonomy", "term", "RSS", "sitemap"]\n'
          '[markup.goldmark.renderer]\nunsafe = false\n[markup.tableOfContents]\nstartLevel = 2\nendLevel = 3\n')
    write(os.path.join(hugo, "layouts/_default/single.html"), HUGO_SINGLE)
    write(os.path.join(hugo, "layouts/_default/list.html"), HUGO_LIST)
    write(os.path.join(hugo, "layouts/index.html"), HUGO_LIST)
    if images:
        write(os.path.join(hugo, "layouts/_default/_markup/render-image.html"), HUGO_IMAGE)
    nav = []
    for n, (sid, title) in enumerate(zip(SECTION_IDS, SECTIONS)):
        write(os.path.join(hugo, f"content/{sid}/_index.md"), f"---\ntitle: {title}\nweight: {n + 1}\n---\n")
        nav.append(f"  - {title}:\n" + "".join(f"    - {sid}/{slug}.md\n" for s, slug, _ in plan if s == sid))
    write(os.path.join(mkdocs, "mkdocs.yml"),
          "site_name: Бенчмарк\ndocs_dir: docs\nsite_dir: site\nuse_directory_urls: false\ntheme: mkdocs\n"
          "markdown_extensions:\n  - tables\n  - toc\n  - fenced_code\nnav:\n" + "".join(nav))
    for section, slug, index in plan:
        rng = random.Random(index)
        text = page_text(rng, index, plan, images, front=True)
        write(os.path.join(zabrel, f"documents/guide/content/{section}/{slug}.md"), text)
        hugo_text = text.replace(f"order: {index + 1}", f"weight: {index + 1}")
        write(os.path.join(hugo, f"content/{section}/{slug}.md"), hugo_text)
        write(os.path.join(mkdocs, f"docs/{section}/{slug}.md"), text.split("---\n", 2)[2])
    if images:
        for target in (os.path.join(zabrel, "source/img"), os.path.join(hugo, "assets/img"),
                       os.path.join(mkdocs, "docs/img")):
            os.makedirs(target, exist_ok=True)
            for name in os.listdir(shared):
                link = os.path.join(target, name)
                if not os.path.exists(link):
                    # A hard link, not a symbolic one: the builder refuses an image whose file
                    # lies outside the project, as a symbolic link to the shared folder does.
                    try:
                        os.link(os.path.join(shared, name), link)
                    except OSError:
                        shutil.copyfile(os.path.join(shared, name), link)
        # MkDocs pages refer to the images relative to their own folder.
        for section, slug, index in plan:
            path = os.path.join(mkdocs, f"docs/{section}/{slug}.md")
            with open(path, encoding="utf-8") as f:
                text = f.read()
            write(path, text.replace("](img/", "](../img/"))


if __name__ == "__main__":
    main()
