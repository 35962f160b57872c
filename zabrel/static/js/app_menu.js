// The top bar's menu: the project's screens and the program's own commands, gathered behind one
// button so that the bar keeps to one line. Its items are the buttons themselves (their own
// click handlers stay where they are); the menu only opens, moves the focus and closes.
// Keys: Enter, Space or ↓ on the button open it at the first item, ↑ at the last; in the menu
// ↑/↓ move round, Home/End go to the ends, Escape closes and gives the focus back to the button,
// Tab closes. A click on an item, or anywhere outside, closes it.

export function menu_button(button, menu) {
  const items = () => [...menu.querySelectorAll("[role=menuitem]")].filter((item) => !item.hidden && item.offsetParent !== null);
  const is_open = () => !menu.hidden;
  const focus_item = (index) => {
    const list = items();
    if (list.length) list[(index + list.length) % list.length].focus();
  };
  const outside = (e) => {
    if (!menu.contains(e.target) && !button.contains(e.target)) close(false);
  };
  function open(at = 0) {
    if (!is_open()) {
      menu.hidden = false;
      button.setAttribute("aria-expanded", "true");
      document.addEventListener("mousedown", outside, true);
    }
    focus_item(at);
  }
  function close(give_focus) {
    if (!is_open()) return;
    menu.hidden = true;
    button.setAttribute("aria-expanded", "false");
    document.removeEventListener("mousedown", outside, true);
    if (give_focus) button.focus();
  }

  button.addEventListener("click", () => (is_open() ? close(true) : open(0)));
  button.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      open(e.key === "ArrowDown" ? 0 : -1);
    } else if (e.key === "Escape" && is_open()) {
      e.preventDefault();
      close(true);
    }
  });
  menu.addEventListener("keydown", (e) => {
    const list = items();
    const at = list.indexOf(document.activeElement);
    const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: -1 };
    if (e.key in moves) {
      e.preventDefault();
      focus_item(moves[e.key]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if (e.key === "Tab") close(false);
  });
  // The menu closes before an item's own handler runs (capture), so that what it opens takes the focus.
  menu.addEventListener(
    "click",
    (e) => {
      if (e.target.closest("[role=menuitem]")) close(false);
    },
    true,
  );
  return { open, close, is_open };
}
