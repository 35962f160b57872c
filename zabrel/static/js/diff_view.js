// Two texts side by side, read-only: lines that the other side lacks are marked, and within a
// changed line the words that changed are marked more strongly, so that a comma or a link address
// that changed stands out in a long line. Used by the history and by the choice between two
// versions of a page.
import { shared_lines, paired_lines, words } from "./line_diff.js";

// {view, changed}: the element with both columns, and whether the texts differ at all.
export function diff_columns(old_lines, new_lines, old_title, new_title) {
  const shared = shared_lines(old_lines, new_lines);
  const word_marks = { a: new Map(), b: new Map() };
  for (const [i, j] of paired_lines(shared.a, shared.b)) {
    const a = words(old_lines[i]);
    const b = words(new_lines[j]);
    const kept = shared_lines(a, b);
    word_marks.a.set(i, { words: a, kept: kept.a });
    word_marks.b.set(j, { words: b, kept: kept.b });
  }
  const view = document.createElement("div");
  view.className = "history-view";
  view.append(column(old_title, old_lines, shared.a, word_marks.a, "gone"), column(new_title, new_lines, shared.b, word_marks.b, "added"));
  const changed = shared.a.some((k) => !k) || shared.b.some((k) => !k);
  return { view, changed };
}

function column(title, lines, kept, word_marks, mark) {
  const box = document.createElement("div");
  const h = document.createElement("h3");
  h.textContent = title;
  const pre = document.createElement("pre");
  pre.tabIndex = 0;
  pre.setAttribute("aria-label", title);
  lines.forEach((line, i) => {
    const span = document.createElement("span");
    const end = i < lines.length - 1 ? "\n" : "";
    const marks = word_marks.get(i);
    if (kept[i]) span.textContent = line + end;
    else if (!marks) {
      span.className = mark;
      span.textContent = line + end;
    } else {
      span.className = mark;
      marks.words.forEach((word, k) => {
        if (marks.kept[k]) span.append(document.createTextNode(word));
        else {
          const w = document.createElement("span");
          w.className = "word";
          w.textContent = word;
          span.append(w);
        }
      });
      span.append(document.createTextNode(end));
    }
    pre.append(span);
  });
  box.append(h, pre);
  return box;
}
