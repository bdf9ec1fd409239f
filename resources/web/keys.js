// The page's keys: one table of key, what it does and how the help (the "?" key) names it.
// Keys typed into a text field, a date or the selector are theirs, not the page's.
"use strict";

const KEYS_SEEK_MS = 10000;

// Moves the focus among the rows or the days from el by step (skipping what is hidden).
function keysMove(el, step) {
  let next = step > 0 ? el.nextElementSibling : el.previousElementSibling;
  while (next && next.offsetParent === null) next = step > 0 ? next.nextElementSibling : next.previousElementSibling;
  if (next) next.focus();
}

function keysFocusable(el) {
  return el && el.matches && el.matches("#eventrows tr, #daylist li, #results li");
}

const KEYS = [
  { keys: [" "], name: "Space", does: "play or pause", run: () => player.toggle() },
  { keys: ["ArrowLeft"], name: "←", does: `back ${KEYS_SEEK_MS / 1000} s`, run: () => player.seek(-KEYS_SEEK_MS) },
  { keys: ["ArrowRight"], name: "→", does: `on ${KEYS_SEEK_MS / 1000} s`, run: () => player.seek(KEYS_SEEK_MS) },
  { keys: ["j", "J"], name: "J", does: "next event of the kind under \u201cJump to\u201d (dead air unless changed), later days too", run: () => findJump(1) },
  { keys: ["k", "K"], name: "K", does: "previous event of that kind", run: () => findJump(-1) },
  { keys: ["["], name: "[", does: "in point at what is heard", run: () => blockMark("start") },
  { keys: ["]"], name: "]", does: "out point at what is heard", run: () => blockMark("end") },
  { keys: ["ArrowDown"], name: "↓ ↑", does: "next or previous row or day (focused)", focused: (el) => keysMove(el, 1) },
  { keys: ["ArrowUp"], focused: (el) => keysMove(el, -1) },
  { keys: ["Enter"], name: "Enter", does: "play the focused row, show the focused day", focused: (el) => el.click() },
  { keys: ["?"], name: "?", does: "show or hide these keys", run: () => keysHelp() },
  { keys: ["Escape"], name: "Esc", does: "hide these keys", run: () => keysHelp(false) },
];

function keysHelp(show) {
  const help = $("keyhelp");
  help.hidden = show === undefined ? !help.hidden : !show;
}

function keysOwnedByField(el) {
  if (!el || !el.matches) return false;
  return el.isContentEditable || el.matches("textarea, select, input:not([type=checkbox]):not([type=radio]):not([type=button])");
}

function keysDown(ev) {
  if (ev.ctrlKey || ev.metaKey || ev.altKey || keysOwnedByField(ev.target)) return;
  // A focused button, box or link keeps its own Space (and Enter).
  if ((ev.key === " " || ev.key === "Enter") && ev.target.matches && ev.target.matches("button, input, a[href]")) return;
  const row = KEYS.find((k) => k.keys.includes(ev.key));
  if (!row) return;
  const el = document.activeElement;
  if (row.focused) {
    if (!keysFocusable(el)) return;
    row.focused(el);
  } else {
    row.run();
  }
  // The player's own control would take Space as well.
  ev.preventDefault();
  ev.stopPropagation();
}

function keysInit() {
  const body = $("keyrows");
  for (const k of KEYS) {
    if (!k.name) continue;
    const tr = document.createElement("tr");
    tr.innerHTML = "<th scope=\"row\"><kbd></kbd></th><td></td>";
    tr.querySelector("kbd").textContent = k.name;
    tr.lastChild.textContent = k.does;
    body.appendChild(tr);
  }
  $("keysButton").addEventListener("click", () => keysHelp());
  $("keysClose").addEventListener("click", () => keysHelp(false));
  document.addEventListener("keydown", keysDown, true);
}

keysInit();
