// quadsim's live top view: the scene once, then one frame per event from
// /events; every frame is kept, so a finished flight can be scrubbed.
"use strict";

const MARGIN_PX = 24;
// The first view fits what there is to see (the obstacles and the start),
// with this much room around it, rather than the whole bounds.
const FIT_ROOM_M = 1.0;
const ZOOM_STEP = 1.15;          // per wheel notch
const ZOOM_MIN = 0.2;
const ZOOM_MAX = 40;
const WHEEL_NOTCH = 100;         // deltaY of one notch in pixel mode
const PLOT_FONT = "10px system-ui, sans-serif";
const PLOT_LEFT_PX = 28;         // room for the value axis' labels
const PLOT_RIGHT_PX = 10;        // room for the last time label
const PLOT_BOTTOM_PX = 14;       // room for the time axis' labels
const PLOT_TICKS = 4;            // about this many labelled values per axis
const ECHO_DOT_PX = 2;
const HEADING_LENGTH = 1.6;      // hull radii
const COMMAND_ARROW_S = 5.0;     // the arrow shows where 5 s of the command lead
const RATE_WINDOW_S = 1.0;       // commands per second over the last second
const PLOT_PAD_PX = 4;
const BAND_COLOURS = {
  critical: "#d92d20",
  near: "#f79009",
  far: "#12b76a",
  no_echo: "#98a2b3",
};
const ECHO_BANDS = new Set(["critical", "near", "far"]);
const BAND_NAMES = ["critical", "near"];

const world = document.getElementById("world");
const ctx = world.getContext("2d");
const slider = document.getElementById("slider");
const status = document.getElementById("status");

const state = {
  scene: null,
  frames: [],
  shown: -1,          // index of the frame drawn; -1: none yet
  live: true,         // follows the newest frame
  ended: false,
  scale: 1,           // px per metre, as drawn now (the fit times the zoom)
  origin: [0, 0],     // px of world (0, 0), as drawn now
  fit: null,          // {scale, origin} of the view that fits the world
  zoom: 1,            // times the fit
  pan: [0, 0],        // px moved from the fit
  follow: false,      // keep the vehicle in the middle
  background: null,   // bounds, obstacles, start, scale bar
  echoes: null,       // echo points of frames 0 .. echoesUpTo
  echoesUpTo: -1,
  draws: 0,
  fps: 0,
};

function toPixel(x, y) {
  return [state.origin[0] + x * state.scale, state.origin[1] - y * state.scale];
}

function layer() {
  const canvas = document.createElement("canvas");
  canvas.width = world.width;
  canvas.height = world.height;
  return canvas;
}

function niceLength(metres) {
  const power = Math.pow(10, Math.floor(Math.log10(metres)));
  for (const step of [5, 2, 1]) {
    if (step * power <= metres) return step * power;
  }
  return power;
}

function drawBackground(scene) {
  const canvas = layer();
  const g = canvas.getContext("2d");
  const [low, high] = scene.bounds;
  const [x0, y0] = toPixel(low[0], high[1]);
  const [x1, y1] = toPixel(high[0], low[1]);
  g.fillStyle = "#fbfcfd";
  g.fillRect(x0, y0, x1 - x0, y1 - y0);
  g.strokeStyle = "#eaecf0";
  g.lineWidth = 1;
  for (let x = Math.ceil(low[0]); x <= high[0]; x++) {
    const [px] = toPixel(x, 0);
    g.beginPath(); g.moveTo(px, y0); g.lineTo(px, y1); g.stroke();
  }
  for (let y = Math.ceil(low[1]); y <= high[1]; y++) {
    const [, py] = toPixel(0, y);
    g.beginPath(); g.moveTo(x0, py); g.lineTo(x1, py); g.stroke();
  }
  g.strokeStyle = "#667085";
  g.setLineDash([6, 4]);
  g.strokeRect(x0, y0, x1 - x0, y1 - y0);
  g.setLineDash([]);

  g.fillStyle = "#344054";
  for (const obstacle of scene.obstacles) {
    g.beginPath();
    if (obstacle.circle) {
      const [cx, cy] = toPixel(obstacle.circle[0], obstacle.circle[1]);
      g.arc(cx, cy, obstacle.r * state.scale, 0, 2 * Math.PI);
    } else {
      obstacle.polygon.forEach(([x, y], i) => {
        const [px, py] = toPixel(x, y);
        if (i === 0) g.moveTo(px, py); else g.lineTo(px, py);
      });
      g.closePath();
    }
    g.fill();
  }

  const [sx, sy] = toPixel(scene.start[0], scene.start[1]);
  const hull = scene.hull * state.scale;
  g.strokeStyle = "#98a2b3";
  g.setLineDash([3, 3]);
  g.beginPath(); g.arc(sx, sy, hull, 0, 2 * Math.PI); g.stroke();
  g.setLineDash([]);
  g.fillStyle = "#667085";
  g.font = "12px system-ui, sans-serif";
  g.fillText("start", sx + hull + 4, sy + 4);

  // The scale bar stays in the canvas' corner, whatever the zoom and pan.
  const bar = niceLength(canvas.width / state.scale / 5);
  const barPx = bar * state.scale;
  const bx = 12;
  const by = canvas.height - 14;
  g.strokeStyle = "#1d2430";
  g.lineWidth = 3;
  g.beginPath(); g.moveTo(bx, by); g.lineTo(bx + barPx, by); g.stroke();
  g.lineWidth = 1;
  g.beginPath(); g.moveTo(bx, by - 5); g.lineTo(bx, by + 5); g.moveTo(bx + barPx, by - 5); g.lineTo(bx + barPx, by + 5); g.stroke();
  g.fillStyle = "#1d2430";
  g.fillText(`${bar} m`, bx + barPx + 6, by + 4);
  return canvas;
}

function addEchoes(frame) {
  const g = state.echoes.getContext("2d");
  g.fillStyle = "#2e90fa";
  for (const [, band, , to] of frame.beams) {
    if (!ECHO_BANDS.has(band)) continue;
    const [px, py] = toPixel(to[0], to[1]);
    g.fillRect(px - ECHO_DOT_PX / 2, py - ECHO_DOT_PX / 2, ECHO_DOT_PX, ECHO_DOT_PX);
  }
}

// The echo layer holds the points of every frame up to index.
function echoesUpTo(index) {
  if (index < state.echoesUpTo) {
    state.echoes = layer();
    state.echoesUpTo = -1;
  }
  for (let i = state.echoesUpTo + 1; i <= index; i++) addEchoes(state.frames[i]);
  state.echoesUpTo = index;
}

// The box [[min x, min y], [max x, max y]] of the obstacles and the start's
// hull, FIT_ROOM_M around it, within the bounds.
function contentBox(scene) {
  const [low, high] = scene.bounds;
  const box = [[scene.start[0] - scene.hull, scene.start[1] - scene.hull],
    [scene.start[0] + scene.hull, scene.start[1] + scene.hull]];
  const take = (x, y, r) => {
    box[0][0] = Math.min(box[0][0], x - r); box[0][1] = Math.min(box[0][1], y - r);
    box[1][0] = Math.max(box[1][0], x + r); box[1][1] = Math.max(box[1][1], y + r);
  };
  for (const obstacle of scene.obstacles) {
    if (obstacle.circle) take(obstacle.circle[0], obstacle.circle[1], obstacle.r);
    else obstacle.polygon.forEach(([x, y]) => take(x, y, 0));
  }
  return [[Math.max(low[0], box[0][0] - FIT_ROOM_M), Math.max(low[1], box[0][1] - FIT_ROOM_M)],
    [Math.min(high[0], box[1][0] + FIT_ROOM_M), Math.min(high[1], box[1][1] + FIT_ROOM_M)]];
}

function fitTo([low, high]) {
  const width = Math.max(high[0] - low[0], 1e-3);
  const height = Math.max(high[1] - low[1], 1e-3);
  const scale = Math.min((world.width - 2 * MARGIN_PX) / width, (world.height - 2 * MARGIN_PX) / height);
  const left = (world.width - width * scale) / 2;
  const top = (world.height - height * scale) / 2;
  return {scale, origin: [left - low[0] * scale, top + high[1] * scale]};
}

// Sets the drawn scale and origin from the fit, the zoom and the pan (or the
// vehicle, when followed), and redraws the layers when they moved.
function applyView() {
  if (!state.fit) return;
  const scale = state.fit.scale * state.zoom;
  let origin;
  if (state.follow && state.shown >= 0) {
    const [x, y] = state.frames[state.shown].pos;
    origin = [world.width / 2 - x * scale, world.height / 2 + y * scale];
  } else {
    origin = [state.fit.origin[0] * state.zoom + state.pan[0] - (state.zoom - 1) * world.width / 2,
      state.fit.origin[1] * state.zoom + state.pan[1] - (state.zoom - 1) * world.height / 2];
  }
  if (scale === state.scale && origin[0] === state.origin[0] && origin[1] === state.origin[1] && state.background) {
    return;
  }
  state.scale = scale;
  state.origin = origin;
  state.background = drawBackground(state.scene);
  state.echoes = layer();
  state.echoesUpTo = -1;
}

// Zooms by factor about the canvas point [px, py], which stays where it is.
function zoomAbout(factor, px, py) {
  const zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, state.zoom * factor));
  const k = zoom / state.zoom;
  // origin = middle + (fit origin - middle) * zoom + pan; solved for the pan
  // that keeps the world point under [px, py] there.
  const cx = world.width / 2;
  const cy = world.height / 2;
  state.pan = [(px - cx) - k * (px - cx - state.pan[0]), (py - cy) - k * (py - cy - state.pan[1])];
  state.zoom = zoom;
  applyView();
}

// The pan that draws the world where it is drawn now (after following the
// vehicle, say).
function keepWhereItIs() {
  state.pan = [0, 1].map((i) => {
    const middle = i === 0 ? world.width / 2 : world.height / 2;
    return state.origin[i] - middle - (state.fit.origin[i] - middle) * state.zoom;
  });
}

function resetView() {
  state.zoom = 1;
  state.pan = [0, 0];
  applyView();
}

function onScene(scene) {
  state.scene = scene;
  // A reconnect sends the flight again from its start.
  state.frames = [];
  state.shown = -1;
  state.fit = fitTo(contentBox(scene));
  state.background = null;
  applyView();
  document.getElementById("title").textContent = `quadsim: ${scene.name}`;
  // The law's bands as the simulator was given them, critical then near.
  const [critical, near] = scene.bands;
  document.getElementById("band-critical").textContent = critical;
  document.getElementById("band-near").textContent = near;
  status.textContent = scene.replay ? "replay of a finished run" : "live";
}

function onFrame(frame) {
  state.frames.push(frame);
  if (state.live) state.shown = state.frames.length - 1;
}

function onEnd() {
  state.ended = true;
  events.close();
  const last = state.frames.length - 1;
  slider.max = String(Math.max(0, last));
  slider.value = String(Math.max(0, last));
  document.getElementById("timeline").hidden = false;
  status.textContent = state.scene && state.scene.replay ? "replay: drag the slider to scrub" :
    "flight over: drag the slider to scrub";
}

function drawBeam(g, sensor, beam, frame) {
  const [range, band, from, to] = beam;
  if (band === "silent") return;
  const colour = BAND_COLOURS[band];
  const [ox, oy] = toPixel(from[0], from[1]);
  const [ex, ey] = toPixel(to[0], to[1]);
  const faint = band === "no_echo";
  g.strokeStyle = colour;
  g.fillStyle = colour;
  g.lineWidth = faint ? 1 : 2;
  if (sensor && sensor.model === "cone" && sensor.width > 0) {
    // Canvas angles turn clockwise, as the y axis points down.
    const axis = -Math.atan2(to[1] - from[1], to[0] - from[0]);
    const reach = Math.hypot(ex - ox, ey - oy);
    g.globalAlpha = faint ? 0.05 : 0.18;
    g.beginPath();
    g.moveTo(ox, oy);
    g.arc(ox, oy, reach, axis - sensor.width / 2, axis + sensor.width / 2);
    g.closePath();
    g.fill();
    g.globalAlpha = faint ? 0.35 : 0.8;
    g.stroke();
    g.globalAlpha = 1;
  } else {
    g.globalAlpha = faint ? 0.6 : 1;
    g.beginPath(); g.moveTo(ox, oy); g.lineTo(ex, ey); g.stroke();
    g.globalAlpha = 1;
  }
  if (ECHO_BANDS.has(band) && range !== null) {
    g.beginPath(); g.arc(ex, ey, 3, 0, 2 * Math.PI); g.fill();
  }
}

function drawArrow(g, from, to, colour) {
  const [x0, y0] = from;
  const [x1, y1] = to;
  const angle = Math.atan2(y1 - y0, x1 - x0);
  g.strokeStyle = colour;
  g.fillStyle = colour;
  g.lineWidth = 3;
  g.beginPath(); g.moveTo(x0, y0); g.lineTo(x1, y1); g.stroke();
  g.beginPath();
  g.moveTo(x1, y1);
  g.lineTo(x1 - 10 * Math.cos(angle - 0.4), y1 - 10 * Math.sin(angle - 0.4));
  g.lineTo(x1 - 10 * Math.cos(angle + 0.4), y1 - 10 * Math.sin(angle + 0.4));
  g.closePath();
  g.fill();
}

function drawWorld(now) {
  ctx.clearRect(0, 0, world.width, world.height);
  if (!state.scene) return;
  if (state.follow) applyView();
  ctx.drawImage(state.background, 0, 0);
  if (window.veltaMap) window.veltaMap.drawOver(ctx, toPixel);
  if (state.shown < 0) return;
  echoesUpTo(state.shown);
  ctx.drawImage(state.echoes, 0, 0);
  const frame = state.frames[state.shown];

  ctx.strokeStyle = "#475467";
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  for (let i = 0; i <= state.shown; i++) {
    const [px, py] = toPixel(state.frames[i].pos[0], state.frames[i].pos[1]);
    if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py);
  }
  ctx.stroke();

  frame.beams.forEach((beam, i) => drawBeam(ctx, state.scene.sensors[i], beam, frame));

  const [vx, vy] = toPixel(frame.pos[0], frame.pos[1]);
  const hull = state.scene.hull * state.scale;
  const flash = frame.contact && Math.floor(now / 200) % 2 === 0;
  ctx.fillStyle = flash ? "rgba(217, 45, 32, 0.55)" : "rgba(29, 36, 48, 0.10)";
  ctx.strokeStyle = frame.contact ? "#d92d20" : "#1d2430";
  ctx.lineWidth = 2;
  ctx.beginPath(); ctx.arc(vx, vy, hull, 0, 2 * Math.PI); ctx.fill(); ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(vx, vy);
  ctx.lineTo(vx + HEADING_LENGTH * hull * Math.cos(frame.yaw), vy - HEADING_LENGTH * hull * Math.sin(frame.yaw));
  ctx.stroke();

  if (frame.cmd) {
    const end = toPixel(frame.pos[0] + COMMAND_ARROW_S * frame.cmd[0], frame.pos[1] + COMMAND_ARROW_S * frame.cmd[1]);
    if (Math.hypot(end[0] - vx, end[1] - vy) > 1) drawArrow(ctx, [vx, vy], end, "#7a5af8");
  }
  if (window.veltaMap) window.veltaMap.drawAfter({ state, toPixel }, frame);
}

// Round steps for an axis from 0 to top: 1, 2 or 5 times a power of ten.
function axisStep(top) {
  const rough = top / PLOT_TICKS;
  const power = Math.pow(10, Math.floor(Math.log10(rough)));
  for (const step of [1, 2, 5, 10]) {
    if (step * power >= rough) return step * power;
  }
  return 10 * power;
}

function decimalsOf(step) {
  return Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
}

// values: [[t, value or null]]; bands: [[value, label]] drawn as labelled
// lines; unit: the value axis' unit.
function plot(canvas, values, colour, bands, unit) {
  const g = canvas.getContext("2d");
  const w = canvas.width;
  const h = canvas.height;
  g.clearRect(0, 0, w, h);
  if (!state.scene || values.length === 0) return;
  const span = Math.max(state.scene.duration, state.frames.length ? state.frames[state.frames.length - 1].t : 0, 1);
  let top = 0.1;
  for (const [, v] of values) if (v !== null && v > top) top = v;
  for (const [b] of bands) if (b > top) top = b;
  top *= 1.1;
  const left = PLOT_LEFT_PX;
  const bottom = h - PLOT_BOTTOM_PX;
  const right = w - PLOT_RIGHT_PX;
  const px = (t) => left + (t / span) * (right - left);
  const py = (v) => bottom - (v / top) * (bottom - PLOT_PAD_PX);
  g.font = PLOT_FONT;
  g.lineWidth = 1;

  // Value axis: round values (the unit is in the plot's heading), and a
  // light line at each.
  const step = axisStep(top);
  g.textAlign = "right";
  g.textBaseline = "middle";
  for (let v = 0; v <= top + 1e-9; v += step) {
    g.strokeStyle = "#f2f4f7";
    g.beginPath(); g.moveTo(left, py(v)); g.lineTo(right, py(v)); g.stroke();
    g.fillStyle = "#667085";
    // 0 sits above the time axis' labels.
    g.textBaseline = v === 0 ? "bottom" : "middle";
    g.fillText(v.toFixed(decimalsOf(step)), left - 3, py(v));
  }
  // Time axis: seconds of the flight.
  const tStep = axisStep(span);
  g.textAlign = "center";
  g.textBaseline = "top";
  for (let t = 0; t <= span + 1e-9; t += tStep) {
    g.strokeStyle = "#d0d5dd";
    g.beginPath(); g.moveTo(px(t), bottom); g.lineTo(px(t), bottom + 3); g.stroke();
    g.fillStyle = "#667085";
    g.fillText(`${t.toFixed(decimalsOf(tStep))} s`, px(t), bottom + 3);
  }
  g.strokeStyle = "#98a2b3";
  g.beginPath(); g.moveTo(left, PLOT_PAD_PX); g.lineTo(left, bottom); g.lineTo(right, bottom); g.stroke();

  // The bands: a dashed line each, named at its right end.
  g.textAlign = "right";
  g.textBaseline = "bottom";
  for (const [b, label] of bands) {
    g.strokeStyle = BAND_COLOURS[label] || "#98a2b3";
    g.setLineDash([4, 3]);
    g.beginPath(); g.moveTo(left, py(b)); g.lineTo(right, py(b)); g.stroke();
    g.setLineDash([]);
    g.fillStyle = BAND_COLOURS[label] || "#667085";
    g.fillText(`${label} < ${b.toFixed(1)} ${unit}`, right - 2, py(b) - 1);
  }

  g.strokeStyle = colour;
  g.lineWidth = 1.5;
  g.beginPath();
  let drawing = false;
  for (const [t, v] of values) {
    if (v === null) { drawing = false; continue; }
    if (!drawing) g.moveTo(px(t), py(v)); else g.lineTo(px(t), py(v));
    drawing = true;
  }
  g.stroke();
  const [last] = values.slice(-1);
  g.fillStyle = colour;
  if (last[1] !== null) { g.beginPath(); g.arc(px(last[0]), py(last[1]), 3, 0, 2 * Math.PI); g.fill(); }
}

function metres(value) {
  return value === null ? "–" : `${value.toFixed(2)} m`;
}

function commandRate(index) {
  const frame = state.frames[index];
  let j = index;
  while (j > 0 && frame.t - state.frames[j - 1].t <= RATE_WINDOW_S) j--;
  const dt = frame.t - state.frames[j].t;
  return dt > 0 ? (frame.commands - state.frames[j].commands) / dt : 0;
}

function updatePanel() {
  if (state.shown < 0) return;
  const frame = state.frames[state.shown];
  const scene = state.scene;
  const text = (id, value) => { document.getElementById(id).textContent = value; };
  text("p-time", `${frame.t.toFixed(1)} s of ${scene.duration.toFixed(1)} s`);
  text("p-speed", `${frame.speed.toFixed(2)} m/s`);
  text("p-clear", metres(frame.clear));
  text("p-min-clear", metres(frame.min_clear));
  text("p-collisions", String(frame.collisions));
  text("p-rate", `${commandRate(state.shown).toFixed(1)} /s (${frame.commands})`);
  text("p-sent", frame.sent === null ? "not recorded" : String(frame.sent));
  text("p-dropped", frame.dropped === null ? "not recorded" : String(frame.dropped));
  text("p-faults", frame.faults.length ? frame.faults.map((i) => scene.faults[i]).join(", ") : "none");
  document.getElementById("panel").classList.toggle("contact", frame.contact);
  document.getElementById("slider-time").textContent = `${frame.t.toFixed(1)} s`;
}

let lastPlotted = -2;
function updatePlots() {
  if (state.shown === lastPlotted) return;
  lastPlotted = state.shown;
  const shown = state.frames.slice(0, state.shown + 1);
  // The scene's bands are the law's critical and near distances, in order.
  const bands = state.scene ? state.scene.bands.map((b, i) => [b, BAND_NAMES[i] || "band"]) : [];
  plot(document.getElementById("plot-clear"), shown.map((f) => [f.t, f.clear]), "#2e90fa", bands, "m");
  plot(document.getElementById("plot-cmd"), shown.map((f) => [f.t, f.cmd ? Math.hypot(f.cmd[0], f.cmd[1]) : null]),
    "#7a5af8", [], "m/s");
}

let fpsSince = performance.now();
let fpsDraws = 0;
function draw(now) {
  drawWorld(now);
  updatePanel();
  updatePlots();
  state.draws++;
  fpsDraws++;
  if (now - fpsSince >= 1000) {
    state.fps = (fpsDraws * 1000) / (now - fpsSince);
    fpsSince = now;
    fpsDraws = 0;
    document.getElementById("p-fps").textContent = `${state.fps.toFixed(0)} fps`;
  }
  requestAnimationFrame(draw);
}

// Wheel: zoom about the pointer; drag: pan; double-click or "fit": the fitted
// view again; "follow": the vehicle stays in the middle.
const followBox = document.getElementById("follow");
function canvasPoint(e) {
  const box = world.getBoundingClientRect();
  return [(e.clientX - box.left) * (world.width / box.width), (e.clientY - box.top) * (world.height / box.height)];
}
world.addEventListener("wheel", (e) => {
  if (!state.fit) return;
  e.preventDefault();
  const notches = e.deltaMode === 0 ? e.deltaY / WHEEL_NOTCH : e.deltaY / 3;
  const [px, py] = state.follow ? [world.width / 2, world.height / 2] : canvasPoint(e);
  zoomAbout(Math.pow(ZOOM_STEP, -notches), px, py);
}, {passive: false});
let dragFrom = null;
world.addEventListener("pointerdown", (e) => {
  if (!state.fit) return;
  if (state.follow) {
    // Dragging takes the view over from the vehicle, where it is now.
    state.follow = false;
    followBox.checked = false;
    keepWhereItIs();
  }
  dragFrom = canvasPoint(e);
  world.setPointerCapture(e.pointerId);
  world.classList.add("dragging");
});
world.addEventListener("pointermove", (e) => {
  if (!dragFrom) return;
  const [x, y] = canvasPoint(e);
  state.pan = [state.pan[0] + x - dragFrom[0], state.pan[1] + y - dragFrom[1]];
  dragFrom = [x, y];
  applyView();
});
const endDrag = () => { dragFrom = null; world.classList.remove("dragging"); };
world.addEventListener("pointerup", endDrag);
world.addEventListener("pointercancel", endDrag);
world.addEventListener("dblclick", resetView);
document.getElementById("fit").addEventListener("click", () => {
  state.follow = false;
  followBox.checked = false;
  resetView();
});
followBox.addEventListener("change", () => {
  state.follow = followBox.checked;
  if (!state.follow) {
    keepWhereItIs();
  }
  applyView();
});

slider.addEventListener("input", () => {
  state.shown = Math.min(Number(slider.value), state.frames.length - 1);
  state.live = state.shown === state.frames.length - 1;
});

const events = new EventSource("events");
events.addEventListener("scene", (e) => onScene(JSON.parse(e.data)));
events.addEventListener("message", (e) => onFrame(JSON.parse(e.data)));
events.addEventListener("end", onEnd);
events.addEventListener("error", () => {
  if (!state.ended) status.textContent = "connection lost; retrying…";
});

// For tests and for the curious: where a world point lands on the canvas.
window.quadsimView = { state, toPixel, zoomAbout, resetView };
requestAnimationFrame(draw);
