// The shared lines of a saved version and the current text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { shared_lines } from "../../../zabrel/static/js/line_diff.js";

test("shared lines: edits in the middle, at the ends, and nothing in common", () => {
  const cases = [
    { name: "one line changed", a: ["t", "a", "b", "c"], b: ["t", "a", "B", "c"], kept_a: [1, 1, 0, 1], kept_b: [1, 1, 0, 1] },
    { name: "a line added and one removed", a: ["x", "y", "z"], b: ["x", "new", "z", "end"], kept_a: [1, 0, 1], kept_b: [1, 0, 1, 0] },
    { name: "a line moved down", a: ["a", "b", "c", "d"], b: ["b", "c", "a", "d"], kept_a: [0, 1, 1, 1], kept_b: [1, 1, 0, 1] },
    { name: "nothing shared", a: ["a"], b: ["b", "c"], kept_a: [0], kept_b: [0, 0] },
    { name: "equal texts", a: ["a", ""], b: ["a", ""], kept_a: [1, 1], kept_b: [1, 1] },
    { name: "an empty side", a: [], b: ["a"], kept_a: [], kept_b: [0] },
  ];
  for (const c of cases) {
    const { a, b } = shared_lines(c.a, c.b);
    assert.deepStrictEqual(a.map(Number), c.kept_a, c.name);
    assert.deepStrictEqual(b.map(Number), c.kept_b, c.name);
  }
});

test("shared lines of long texts: the kept lines of both sides are the same lines in order", () => {
  const seed = 7;
  let state = seed;
  const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let round = 0; round < 50; round++) {
    const a = Array.from({ length: 40 + Math.floor(random() * 80) }, () => String(Math.floor(random() * 12)));
    const b = a.filter(() => random() > 0.2).map((line) => (random() > 0.9 ? line + "!" : line));
    const kept = shared_lines(a, b);
    const from_a = a.filter((_, i) => kept.a[i]);
    const from_b = b.filter((_, i) => kept.b[i]);
    assert.deepStrictEqual(from_a, from_b, `seed ${seed}, round ${round}`);
    // b was made from a by dropping and changing lines, so every unchanged line of b is kept.
    assert.ok(from_b.length >= b.filter((line) => !line.endsWith("!")).length, `seed ${seed}, round ${round}`);
  }
});
