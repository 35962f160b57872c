// The page's own undo history: a list of whole page states (title, summary, blocks), which are
// cheap because states share every untouched object. The browser's undo stack cannot be used:
// it breaks as soon as script changes the document. Typing in one field is grouped into one
// step until a pause or a move to another field.
// Pure: loaded by node for its unit tests.

export const GROUP_PAUSE_MS = 1000;
export const MAX_STEPS = 300;

export class History {
  constructor(state, now = () => Date.now()) {
    this.m_now = now;
    this.reset(state);
  }

  reset(state) {
    this.m_states = [{ state, caret: null }];
    this.m_at = 0;
    this.m_group = null;
    this.m_last = 0;
  }

  get state() {
    return this.m_states[this.m_at].state;
  }

  // Records a new state. group names the field being typed in (or null for a step of its own);
  // a record of the same group soon after the previous one replaces it instead of adding a step.
  // caret is where the caret stood before the change, restored by undo.
  record(state, { group = null, caret = null, after = null } = {}) {
    const now = this.m_now();
    const same = group !== null && group === this.m_group && now - this.m_last < GROUP_PAUSE_MS && this.m_at === this.m_states.length - 1 && this.m_at > 0;
    this.m_last = now;
    if (same) {
      this.m_states[this.m_at] = { ...this.m_states[this.m_at], state, after };
      return;
    }
    this.m_states.length = this.m_at + 1;
    this.m_states.push({ state, caret, after });
    this.m_at++;
    this.m_group = group;
    if (this.m_states.length > MAX_STEPS) {
      this.m_states.shift();
      this.m_at--;
    }
  }

  // Every kept state passed through fn (a change made under all of them, such as links the
  // server repaired): undo then never brings back what the change took away.
  rebase(fn) {
    this.m_states = this.m_states.map((step) => ({ ...step, state: fn(step.state) }));
  }

  // Ends the current typing group, so the next record starts a step of its own.
  cut() {
    this.m_group = null;
  }

  can_undo() {
    return this.m_at > 0;
  }

  can_redo() {
    return this.m_at < this.m_states.length - 1;
  }

  // {state, caret} to show, or null.
  undo() {
    if (!this.can_undo()) return null;
    const undone = this.m_states[this.m_at];
    this.m_at--;
    this.m_group = null;
    return { state: this.m_states[this.m_at].state, caret: undone.caret };
  }

  redo() {
    if (!this.can_redo()) return null;
    this.m_at++;
    this.m_group = null;
    const step = this.m_states[this.m_at];
    return { state: step.state, caret: step.after };
  }
}
