// Addresses from titles, made as the server makes them: one transliteration table, words of
// Latin letters and digits joined by hyphens, at most 58 characters. The page proposes the
// address a new page or section will get before the server is asked.
// Pure: loaded by node for its unit tests.

export const MAX_SLUG = 58;
export const SLUG_OK = /^[a-z0-9](?:[a-z0-9-]{0,57}[a-z0-9])?$/;

const TRANSLIT = {
  а: "a", б: "b", в: "v", г: "g", д: "d", е: "e", ё: "e", ж: "zh", з: "z", и: "i", й: "y", к: "k", л: "l", м: "m",
  н: "n", о: "o", п: "p", р: "r", с: "s", т: "t", у: "u", ф: "f", х: "h", ц: "ts", ч: "ch", ш: "sh", щ: "sch",
  ъ: "", ы: "y", ь: "", э: "e", ю: "yu", я: "ya",
};

// The words of a title: lower-cased, Russian letters transliterated, every other character that
// is no ASCII letter or digit a break (the soft and hard signs vanish without one).
export function slug_words(text) {
  let out = "";
  for (const ch of String(text ?? "").toLowerCase()) {
    if (ch in TRANSLIT) out += TRANSLIT[ch];
    else if (/^[a-z0-9]$/.test(ch)) out += ch;
    else out += " ";
  }
  return out.split(/ +/).filter(Boolean);
}

export function slugify(text, fallback = "page") {
  const slug = slug_words(text).join("-").slice(0, MAX_SLUG).replace(/^-+|-+$/g, "");
  return slug || fallback;
}
