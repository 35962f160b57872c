// The line that shows where a dragged block, page or section will land: above or below the
// element under the pointer, whichever half the pointer is in.
export class DropMarker {
  constructor() {
    this.target = null;
    this.after = false;
  }

  show(target, client_y) {
    const rect = target.getBoundingClientRect();
    const after = client_y > rect.top + rect.height / 2;
    if (this.target !== target) this.clear();
    this.target = target;
    this.after = after;
    target.classList.toggle("drop-after", after);
    target.classList.toggle("drop-before", !after);
  }

  clear() {
    this.target?.classList.remove("drop-before", "drop-after");
    this.target = null;
  }
}
