// The import dialog's counts in Russian.
import { test } from "node:test";
import assert from "node:assert/strict";
import { plural } from "../../../zabrel/static/js/import.js";

test("counts take the Russian plural", () => {
  const forms = ["страница", "страницы", "страниц"];
  const cases = [[0, "0 страниц"], [1, "1 страница"], [2, "2 страницы"], [4, "4 страницы"], [5, "5 страниц"], [11, "11 страниц"],
    [12, "12 страниц"], [14, "14 страниц"], [21, "21 страница"], [22, "22 страницы"], [101, "101 страница"], [111, "111 страниц"]];
  for (const [count, expected] of cases) assert.equal(plural(count, forms), expected);
});
