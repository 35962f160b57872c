// Addresses proposed by the page are the ones the server makes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { slugify, SLUG_OK } from "../../../zabrel/static/js/slug.js";

test("slugs of titles", () => {
  const cases = [
    ["Начало работы", "nachalo-raboty"],
    ["Щука и ёж", "schuka-i-ezh"],
    ["Подъезд к объекту", "podezd-k-obektu"],
    ["Шаг 1: вход", "shag-1-vhod"],
    ["Ёлка_2024", "elka-2024"],
    ["ЁЖИК в Tumane", "ezhik-v-tumane"],
    ["", "page"],
    ["«»—!", "page"],
    ["Grüße", "gr-e"],
    ["Wi-Fi &amp; VPN", "wi-fi-amp-vpn"],
    ["Руководство администратора системы электронного документооборота предприятия", "rukovodstvo-administratora-sistemy-elektronnogo-dokumentoo"],
  ];
  for (const [title, slug] of cases) {
    assert.equal(slugify(title), slug, title);
    assert.ok(SLUG_OK.test(slug), slug);
  }
  assert.equal(slugify("!!!", "import"), "import");
  // A cut that leaves a hyphen at the end loses it.
  assert.equal(slugify("a".repeat(57) + " b"), "a".repeat(57));
});
