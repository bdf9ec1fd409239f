// The page's player: what is heard is always a wall time, kept as UTC milliseconds. It plays
// blocks of up to an hour (the server's export runs across hour and day changes), the next block
// made ready in a second audio element and started as the first ends, so playing on across
// hours and days has no gap; the address carries the logger and the moment for a share link.
//
// Interface on window.kv (timeline.js adds the wall-clock helpers it names):
//   kv.playAt(utcMs)          plays from that instant; timeline, hour title and list follow
//   kv.position()             UTC ms of what is heard (the kept place when paused), null before any
//   kv.onPosition(fn)         fn(utcMs, playing) as the position moves (10 a second while playing),
//                             on seeks, pause and play
//   kv.playing()              true while audio is heard (or being fetched to be heard)
//   kv.toggle(), kv.pause(), kv.resume()   pause keeps the place; resume plays on from it
//   kv.seek(deltaMs)          moves the place by deltaMs (±10 s buttons), playing on if it played
//   kv.nextEvent(), kv.prevEvent()         to the next/previous moment with an event
//   kv.nextHour(), kv.prevHour()           to the start of the next/previous wall-clock hour
//   kv.setBlock(fromUtc, toUtc)            a block's in and out points (either may be null):
//                             drawn on the timeline and carried in the address (t=, to=)
//   kv.block()                {from, to} in UTC ms, or null
//   kv.onBlock(fn)            fn(from, to) when a share link or setBlock sets the block
//   kv.timelineMarks(list)    further marks on the timeline: [{utc, colour?, label?}]
//   kv.events()               the events the timeline has, oldest first: {utc, type, channels, text}
//   kv.localText(utcMs, tenths?), kv.zoneAt(utcMs) → {offset, text, name, pass},
//   kv.utcOfLocal(localMs, pass)           the logger's wall clock, whatever the browser's zone
//   kv.shareLink()            {logger, t, to} of the address the page was opened with, or null
"use strict";

window.kv = window.kv || {};

(function player() {
  const kv = window.kv;
  const BLOCK_MS = 3600000;    // a block of at most an hour: one request a listening hour
  const READY_AHEAD_MS = 30000; // the next block is fetched this long before the first ends
  const TICK_MS = 100;
  const MIN_NEXT_MS = 10000;   // the shortest next block asked for ahead
  const $ = (id) => document.getElementById(id);

  const P = {
    cur: 0, blocks: [null, null], place: null, want: false, listeners: [], blockListeners: [],
    block: null, switchAt: null, addressAt: 0, addressText: "",
  };
  const els = () => [$("audio"), $("audio2")].sort((a, b) => (a.id === "audio" ? -1 : 1));
  const active = () => $("audio");
  const standby = () => $("audio2");

  const zText = (utc) => new Date(utc).toISOString().replace("T", " ");

  function audioUrl(from, to) {
    const logger = kv.logger ? kv.logger() : 0;
    return `/api/audio?logger=${logger}&from=${encodeURIComponent(zText(from))}&to=${encodeURIComponent(zText(to))}`;
  }
  kv.audioUrl = audioUrl;

  // A block from `from`: an hour, or up to the newest stored audio when that comes sooner
  // (empty at the newest audio itself). Audio stamped later than the logger's clock by more
  // than a block (a clock set back) is asked for as it is.
  function blockFrom(from) {
    let to = from + BLOCK_MS;
    const edge = kv.recordedEdge ? kv.recordedEdge() : null;
    if (edge !== null && edge !== undefined && from < edge + BLOCK_MS) to = Math.min(to, Math.max(edge, from));
    return { from, to };
  }

  function blockOf(el) { return el && el.dataset.from ? { from: Number(el.dataset.from), to: Number(el.dataset.to) } : null; }

  function load(el, block) {
    el.dataset.from = String(block.from);
    el.dataset.to = String(block.to);
    el.preload = "auto";
    el.src = audioUrl(block.from, block.to);
  }

  function unload(el) {
    el.pause();
    delete el.dataset.from;
    delete el.dataset.to;
    el.removeAttribute("src");
    el.load();  // lets the connection go
  }

  function position() {
    const el = active(), b = blockOf(el);
    if (!b || el.readyState < 1) return P.place;
    return b.from + el.currentTime * 1000;
  }

  function notify() {
    const pos = position();
    show(pos);
    for (const fn of P.listeners) {
      try { fn(pos, P.want); } catch (e) { console.error(e); }
    }
  }

  /*=== playing ===*/

  function playAt(utc) {
    if (!Number.isFinite(utc)) return;
    P.place = utc;
    P.want = true;
    P.switchAt = null;
    unload(standby());
    const el = active(), b = blockOf(el);
    if (b && utc >= b.from && utc < b.to - 1000 && el.readyState >= 1) {
      el.currentTime = (utc - b.from) / 1000;
    } else {
      const block = blockFrom(utc);
      if (block.to - block.from < 1000) return waitForAudio();
      load(el, block);
    }
    el.play().catch(() => {});
    notify();
  }

  // At the newest audio there is nothing more yet: the place is kept and the tick plays on once
  // a few seconds more are stored.
  function waitForAudio() {
    unload(active());
    notify();
  }

  function pause() {
    P.place = position();
    P.want = false;
    P.switchAt = null;
    active().pause();
    unload(standby());
    notify();
  }

  function resume() {
    if (P.place === null && position() === null) return;
    const el = active();
    if (!blockOf(el)) return playAt(P.place);
    P.want = true;
    el.play().catch(() => {});
    notify();
  }

  function seekTo(utc) {
    if (utc === null || !Number.isFinite(utc)) return;
    if (P.want) return playAt(utc);
    const el = active(), b = blockOf(el);
    P.place = utc;
    if (b && utc >= b.from && utc < b.to && el.readyState >= 1) el.currentTime = (utc - b.from) / 1000;
    else if (b) unload(el);
    notify();
  }

  // The place the buttons move from: what is heard, else the timeline's middle.
  function base() {
    const pos = position();
    if (pos !== null) return pos;
    const v = kv.timelineView ? kv.timelineView() : null;
    return v && v.start !== null ? v.start : null;
  }

  // The standby element takes over: it was made ready for the block after the active one's.
  function switchOver() {
    const a = active(), b = standby();
    P.switchAt = null;
    if (!blockOf(b)) return;
    b.play().catch(() => {});
    a.id = "audio2";
    b.id = "audio";
    unload(a);
    notify();
  }

  function tick() {
    if (!P.want) return;
    const el = active(), b = blockOf(el);
    if (!b) {
      const edge = kv.recordedEdge ? kv.recordedEdge() : null;
      if (P.place !== null && edge !== null && edge > P.place + 3000) playAt(P.place);
      return;
    }
    const pos = position();
    if (pos !== null) P.place = pos;
    const left = b.to - (pos ?? b.from);
    const next = standby();
    // Close behind the newest audio the next block waits for ten seconds of it, so blocks do
    // not shrink to a second each, unless the one playing is about to end.
    if (left < READY_AHEAD_MS && !blockOf(next)) {
      const block = blockFrom(b.to);
      if (block.to - block.from >= (left < 1500 ? 2000 : MIN_NEXT_MS)) load(next, block);
    }
    // The switch is timed to the active block's end rather than left to its ended event, which
    // comes a little late.
    if (left < 400 && blockOf(next) && next.readyState >= 3 && P.switchAt === null && !el.paused) {
      P.switchAt = setTimeout(switchOver, Math.max(0, left / el.playbackRate - 15));
    }
    notify();
  }

  // No audio for the block (nothing recorded there, or the answer failed): the place is kept,
  // the player stops and says so.
  function failed(ev) {
    if (ev.target !== active() || !blockOf(ev.target)) return;
    P.place = position();
    P.want = false;
    unload(standby());
    const wall = $("walltime");
    notify();
    if (wall) wall.dataset.note = "no audio here";
  }

  function ended(ev) {
    if (ev.target !== active() || !P.want) return;
    if (blockOf(standby())) return switchOver();
    P.place = blockOf(active()).to;
    waitForAudio();
  }

  /*=== what is shown ===*/

  function show(pos) {
    const wall = $("walltime");
    if (wall) {
      delete wall.dataset.note;
      if (pos === null) {
        wall.textContent = "--:--:--";
        delete wall.dataset.utc;
      } else {
        wall.textContent = `${kv.localText(pos, true)} ${kv.zoneAt(pos).name}`;
        wall.dataset.utc = String(Math.round(pos));
      }
    }
    const button = $("playPause");
    if (button) {
      button.textContent = P.want ? "❚❚" : "▶";
      button.title = P.want ? "Pause" : "Play";
    }
    if (pos !== null && kv.timelineFollow) kv.timelineFollow(pos);
    addressSet(pos);
  }

  /*=== the address ===*/

  const isoText = (utc) => new Date(Math.floor(utc / 1000) * 1000).toISOString().replace(".000Z", "Z");

  function shareLink() {
    const q = new URLSearchParams(location.search);
    const t = q.get("t") !== null ? Date.parse(q.get("t").replace(" ", "T")) : NaN;
    if (Number.isNaN(t)) return null;
    const to = q.get("to") !== null ? Date.parse(q.get("to").replace(" ", "T")) : NaN;
    const logger = Number(q.get("logger") ?? 0);
    return { logger: Number.isInteger(logger) && logger >= 0 && logger < 8 ? logger : 0, t, to: Number.isNaN(to) || to <= t ? null : to };
  }

  // The address names the block when one is set, else the moment heard; at most once a second.
  function addressSet(pos) {
    const logger = kv.logger ? kv.logger() : 0;
    let text;
    if (P.block && P.block.from !== null && P.block.to !== null) text = `?logger=${logger}&t=${isoText(P.block.from)}&to=${isoText(P.block.to)}`;
    else if (pos !== null) text = `?logger=${logger}&t=${isoText(pos)}`;
    else return;
    if (text === P.addressText || (Date.now() - P.addressAt < 1000 && P.want)) return;
    P.addressText = text;
    P.addressAt = Date.now();
    history.replaceState(null, "", text);
  }

  function setBlock(from, to) {
    P.block = from === null && to === null ? null : { from, to };
    if (kv.timelineBlock) kv.timelineBlock(P.block);
    for (const fn of P.blockListeners) fn(from, to);
    P.addressText = "";
    addressSet(position());
  }

  /*=== moving ===*/

  // The moment of the next (or previous) event: events at one instant are one moment.
  function eventStep(dir) {
    const from = base();
    if (from === null) return;
    const list = kv.events ? kv.events() : [];
    if (dir > 0) {
      const e = list.find((x) => x.utc > from + 500);
      if (e) seekTo(e.utc);
    } else {
      const before = list.filter((x) => x.utc < from - 500);
      if (before.length) seekTo(before[before.length - 1].utc);
    }
  }

  function hourStep(dir) {
    const from = base();
    if (from === null) return;
    seekTo(kv.hourStart(from) + dir * 3600000);  // real hours: a repeated hour is one of them
  }

  function init() {
    for (const el of els()) {
      el.addEventListener("ended", ended);
      el.addEventListener("error", failed);
      el.addEventListener("playing", notify);
      el.addEventListener("seeked", notify);
    }
    // Previous and next event are the finding bar's, which also goes by kind.
    const buttons = [["prevHour", () => hourStep(-1)], ["back10", () => kv.seek(-10000)],
      ["playPause", () => kv.toggle()], ["fwd10", () => kv.seek(10000)], ["nextHour", () => hourStep(1)]];
    for (const [id, act] of buttons) if ($(id)) $(id).addEventListener("click", act);
    setInterval(tick, TICK_MS);
  }

  Object.assign(kv, {
    playAt, position, pause, resume, shareLink, setBlock,
    playing: () => P.want,
    toggle: () => (P.want ? pause() : resume()),
    seek: (delta) => { const b = base(); if (b !== null) seekTo(b + delta); },
    nextEvent: () => eventStep(1), prevEvent: () => eventStep(-1),
    nextHour: () => hourStep(1), prevHour: () => hourStep(-1),
    onPosition: (fn) => P.listeners.push(fn),
    onBlock: (fn) => P.blockListeners.push(fn),
    block: () => P.block,
  });

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", init);
  else init();
})();
