// The address field of the dialogs that create or rename a page or a section: the address the
// server would make from the title is proposed as the writer types it (until the writer writes
// one of their own), and what would go wrong is said under the fields before the server is
// asked: an address that is no address, one already taken, a title the section already has.
import { slugify, SLUG_OK } from "./slug.js";
import { fold } from "./links.js";

export const BAD_ADDRESS = "Только строчные латинские буквы, цифры и дефисы (не в начале и не в конце), до 59 знаков";

// A dialog's setup. taken(): the addresses in use, {address: title}; titles(): the titles in
// use; own: the address and title of the thing being renamed (they are its own, not taken);
// propose: false when the address stays as it is unless the writer changes it.
export function address_hints({ taken, titles, own = null, propose = true, fallback = "page", messages }) {
  return ({ inputs, note }) => {
    const title = inputs.title;
    const address = inputs.slug ?? inputs.id;
    const name = inputs.slug ? "slug" : "id";
    let written = !propose;
    const check = () => {
      const t = title.value.trim();
      const same_title = t && fold(t) !== fold(own?.title ?? "\u0000") && titles().some((other) => fold(other) === fold(t));
      note("title", same_title ? messages.same_title : "", "warning");
      const a = address.value.trim();
      if (a && !SLUG_OK.test(a)) note(name, BAD_ADDRESS, "error");
      else if (a && a !== own?.address && a in taken()) note(name, messages.taken(taken()[a]), "warning");
      else note(name, "");
    };
    title.addEventListener("input", () => {
      if (!written) address.value = title.value.trim() ? slugify(title.value, fallback) : "";
      check();
    });
    address.addEventListener("input", () => {
      written = address.value.trim() !== "";
      check();
    });
    check();
  };
}

// Which field a refusal of the server is about: the title, the address (named address), or
// none (shown under the buttons).
export function refused_field(message, address) {
  if (/назван/i.test(message)) return "title";
  if (/адрес|уже есть|имя страницы/i.test(message)) return address;
  return "";
}
