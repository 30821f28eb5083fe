// quadsim's live top view: the scene once, then one frame per event from
// /events; every frame is kept, so a finished flight can be scrubbed.
"use strict";

const MARGIN_PX = 24;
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
  scale: 1,           // px per metre
  origin: [0, 0],     // px of world (0, 0)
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

  const bar = niceLength((x1 - x0) / state.scale / 5);
  const barPx = bar * state.scale;
  const bx = x0 + 12;
  const by = y1 - 14;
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

function onScene(scene) {
  state.scene = scene;
  // A reconnect sends the flight again from its start.
  state.frames = [];
  state.shown = -1;
  const [low, high] = scene.bounds;
  const width = high[0] - low[0];
  const height = high[1] - low[1];
  state.scale = Math.min((world.width - 2 * MARGIN_PX) / width, (world.height - 2 * MARGIN_PX) / height);
  const left = (world.width - width * state.scale) / 2;
  const top = (world.height - height * state.scale) / 2;
  state.origin = [left - low[0] * state.scale, top + high[1] * state.scale];
  state.background = drawBackground(scene);
  state.echoes = layer();
  state.echoesUpTo = -1;
  document.getElementById("title").textContent = `quadsim: ${scene.name}`;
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

function plot(canvas, values, colour, bands) {
  const g = canvas.getContext("2d");
  const w = canvas.width;
  const h = canvas.height;
  g.clearRect(0, 0, w, h);
  if (!state.scene || values.length === 0) return;
  const span = Math.max(state.scene.duration, state.frames.length ? state.frames[state.frames.length - 1].t : 0, 1);
  let top = 0.1;
  for (const [, v] of values) if (v !== null && v > top) top = v;
  for (const b of bands) if (b > top) top = b;
  top *= 1.1;
  const px = (t) => PLOT_PAD_PX + (t / span) * (w - 2 * PLOT_PAD_PX);
  const py = (v) => h - PLOT_PAD_PX - (v / top) * (h - 2 * PLOT_PAD_PX);
  g.strokeStyle = "#eaecf0";
  g.lineWidth = 1;
  for (const b of bands) {
    g.beginPath(); g.moveTo(0, py(b)); g.lineTo(w, py(b)); g.stroke();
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
  g.fillStyle = "#667085";
  g.font = "11px system-ui, sans-serif";
  g.fillText(top.toFixed(2), 4, 12);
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
  plot(document.getElementById("plot-clear"), shown.map((f) => [f.t, f.clear]), "#2e90fa",
    state.scene ? state.scene.bands : []);
  plot(document.getElementById("plot-cmd"), shown.map((f) => [f.t, f.cmd ? Math.hypot(f.cmd[0], f.cmd[1]) : null]),
    "#7a5af8", []);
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
window.quadsimView = { state, toPixel };
requestAnimationFrame(draw);
