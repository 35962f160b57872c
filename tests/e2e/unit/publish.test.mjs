// The publish window's pure parts: the target's label, problems grouped by page, the link a
// problem names, and Russian plurals.
import { test } from "node:test";
import assert from "node:assert/strict";
import { plural, target_label, group_issues, link_named, distinct } from "../../../zabrel/static/js/publish.js";

test("plurals of counts", () => {
  const cases = [[1, "1 страница"], [2, "2 страницы"], [4, "4 страницы"], [5, "5 страниц"], [11, "11 страниц"], [12, "12 страниц"], [21, "21 страница"], [22, "22 страницы"], [111, "111 страниц"], [0, "0 страниц"]];
  for (const [n, expected] of cases) assert.equal(plural(n, "страница", "страницы", "страниц"), expected);
});

test("the target beside the publish button", () => {
  const cases = [
    [{ target: "none" }, "место не выбрано"],
    [undefined, "место не выбрано"],
    [{ target: "folder", folder: "/home/a/Сайт руководства/" }, "в папку «Сайт руководства»"],
    [{ target: "folder", folder: "  " }, "папка не указана"],
    [{ target: "folder", folder: "/" }, "в папку «/»"],
    [{ target: "git", branch: "pages" }, "в ветку pages"],
    [{ target: "git", branch: "" }, "в ветку gh-pages"],
  ];
  for (const [settings, expected] of cases) assert.equal(target_label(settings), expected, JSON.stringify(settings));
});

test("problems grouped by page, those of no page first, each group in the order of its first problem", () => {
  const issue = (document, section, slug, title) => ({ kind: "link", level: "fail", title, where: "", document, section, slug });
  const groups = group_issues([
    issue("guide", "start", "intro", "1"),
    issue("guide", "install", "steps", "2"),
    issue("guide", "start", "intro", "3"),
    issue("guide", "", "", "значок"),
    issue("admin", "start", "intro", "4"),
  ]);
  assert.deepStrictEqual(
    groups.map((g) => [g.document, g.section, g.slug, g.issues.map((i) => i.title)]),
    [["guide", "", "", ["значок"]], ["guide", "start", "intro", ["1", "3"]], ["guide", "install", "steps", ["2"]], ["admin", "start", "intro", ["4"]]],
  );
  assert.deepStrictEqual(group_issues(undefined), []);
});

test("the link a problem names", () => {
  assert.deepStrictEqual(link_named({ where: "Начало → Знакомство: ссылка «../install/gone.md»" }), { href: "../install/gone.md" });
  assert.deepStrictEqual(link_named({ where: "Начало → Знакомство: ссылка «a «b».md»" }), { href: "a «b».md" });
  assert.deepStrictEqual(link_named({ where: "Начало → Знакомство: #шаги на странице install/steps" }), { anchor: "#шаги" });
  assert.equal(link_named({ where: "значок «owl», подставлен запасной" }), null);
  assert.equal(link_named({}), null);
});

test("a problem reported again is told once, with how often", () => {
  const a = { kind: "icon", level: "warn", title: "Значка нет", where: "значок «owl»" };
  const b = { kind: "link", level: "fail", title: "Битая", where: "ссылка «x.md»" };
  assert.deepStrictEqual(distinct([a, b, { ...a }, { ...a }]).map(({ issue, times }) => [issue.title, times]), [["Значка нет", 3], ["Битая", 1]]);
});
