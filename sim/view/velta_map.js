// velta's own map and sector picture beside quadsim's truth. Opened with
// ?velta=HOST:PORT the page reads velta's map server (velta's [view]
// section): the map as velta believes it, drawn over the truth or beside
// it, and what the avoidance law made of each sector.
"use strict";

(() => {
  const where = new URLSearchParams(location.search).get("velta");
  if (!where) return;
  const base = (/^https?:\/\//.test(where) ? where : `http://${where}`).replace(/\/$/, "");
  const SECTORS_POLL_MS = 200;
  const SECTOR_WIDTH_RAD = Math.PI / 6;
  // Grey levels of velta's map: below OCCUPIED an obstacle, above FREE free
  // space, between them unknown (the map's thresholds, tools/map_score.py).
  const OCCUPIED = 64;
  const FREE = 192;
  const OVER_OCCUPIED = [193, 21, 116, 230];  // velta's obstacles over the truth
  const OVER_FREE = [46, 144, 250, 64];       // what it has seen free, a tint
  // A sector's wedge reaches at most this far (m of free distance) on the page.
  const MAX_WEDGE_M = 2.0;
  const BAND_COLOURS = { critical: "#d92d20", near: "#f79009", free: "#12b76a" };
  const FNV_OFFSET = 0x811c9dc5;
  const FNV_PRIME = 0x01000193;

  const aside = document.querySelector("aside");
  const panel = document.createElement("section");
  panel.id = "velta";
  panel.innerHTML = `<h2>velta's map</h2>
    <p class="velta-switch">
      <label><input type="radio" name="velta-mode" value="over" checked> over the truth</label>
      <label><input type="radio" name="velta-mode" value="beside"> beside it</label>
      <label><input type="radio" name="velta-mode" value="off"> off</label>
    </p>
    <p id="velta-status">connecting to ${base}…</p>
    <table id="velta-sectors"><tr><th>sector</th><th>free distance</th><th>band</th><th>rule</th></tr></table>`;
  aside.appendChild(panel);
  const beside = document.createElement("canvas");
  beside.id = "velta-map";
  beside.width = 900;
  beside.height = 900;
  beside.hidden = true;
  document.getElementById("world").after(beside);
  const statusLine = document.getElementById("velta-status");
  const table = document.getElementById("velta-sectors");
  const rows = [];
  for (let k = 0; k < 12; k++) {
    const row = table.insertRow();
    row.insertCell().textContent = k;
    for (let i = 0; i < 3; i++) row.insertCell();
    rows.push(row);
  }

  const layer = {
    mode: "over",
    version: -1,     // of the map drawn
    maps: 0,         // maps fetched and drawn
    checksum: null,  // FNV-1a of the grey levels drawn
    sizePx: 0,
    sizeM: 0,
    picture: null,
    errors: 0,
    over: null,      // the map as drawn over the truth
    plain: null,     // the map as velta writes it
    fetching: false,
  };

  for (const input of panel.querySelectorAll("input[name=velta-mode]")) {
    input.addEventListener("change", () => {
      layer.mode = input.value;
      beside.hidden = layer.mode !== "beside";
      document.body.classList.toggle("velta-beside", layer.mode === "beside");
    });
  }

  function parseGreymap(buffer) {
    const bytes = new Uint8Array(buffer);
    const fields = [];
    let pos = 2;
    if (bytes[0] !== 0x50 || bytes[1] !== 0x35) throw new Error("velta's map is not a binary greymap");
    while (fields.length < 3) {
      while (bytes[pos] <= 0x20) pos++;
      let end = pos;
      while (bytes[end] > 0x20) end++;
      fields.push(Number(new TextDecoder().decode(bytes.subarray(pos, end))));
      pos = end;
    }
    const [width, height] = fields;
    return { width, height, grey: bytes.subarray(pos + 1, pos + 1 + width * height) };
  }

  function paint(width, height, colour) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext("2d");
    const image = g.createImageData(width, height);
    colour(image.data);
    g.putImageData(image, 0, 0);
    return canvas;
  }

  function takeMap(map) {
    let hash = FNV_OFFSET;
    for (let i = 0; i < map.grey.length; i++) hash = Math.imul(hash ^ map.grey[i], FNV_PRIME) >>> 0;
    layer.checksum = hash;
    layer.over = paint(map.width, map.height, (rgba) => {
      for (let i = 0; i < map.grey.length; i++) {
        const g = map.grey[i];
        const c = g < OCCUPIED ? OVER_OCCUPIED : g > FREE ? OVER_FREE : null;
        if (c) rgba.set(c, 4 * i);
      }
    });
    layer.plain = paint(map.width, map.height, (rgba) => {
      for (let i = 0; i < map.grey.length; i++) {
        const g = map.grey[i];
        rgba.set([g, g, g, 255], 4 * i);
      }
    });
    layer.maps++;
  }

  async function fetchMap(version) {
    layer.fetching = true;
    try {
      const reply = await fetch(`${base}/map`, { cache: "no-store" });
      if (reply.ok) {
        takeMap(parseGreymap(await reply.arrayBuffer()));
        layer.version = version;
      }
    } finally {
      layer.fetching = false;
    }
  }

  function showPicture(picture) {
    if (!picture) return;
    picture.sectors.forEach((s, k) => {
      const cells = rows[k].cells;
      cells[1].textContent = s.distance === null ? "–" : `${s.distance.toFixed(2)} m`;
      cells[2].textContent = s.band;
      cells[2].className = `band-${s.band}`;
      cells[3].textContent = s.rule === "none" ? "" : s.rule;
      rows[k].classList.toggle("wanted", k === picture.wanted);
    });
  }

  async function poll() {
    try {
      const reply = await fetch(`${base}/sectors`, { cache: "no-store" });
      const sectors = await reply.json();
      layer.sizePx = sectors.map.size_px;
      layer.sizeM = sectors.map.size_m;
      layer.picture = sectors.picture;
      showPicture(sectors.picture);
      statusLine.textContent = `map ${sectors.map.version}, ${layer.sizeM} m across`;
      if (sectors.map.version !== layer.version && sectors.map.version > 0 && !layer.fetching) {
        await fetchMap(sectors.map.version);
      }
    } catch (e) {
      // velta is not up yet, or has ended: the last map stays.
      layer.errors++;
      statusLine.textContent = layer.maps ? `velta's last map (${layer.version})` : `waiting for velta at ${base}`;
    }
    setTimeout(poll, SECTORS_POLL_MS);
  }

  // The map's cell (column, row) holds the world point (column - size/2,
  // size/2 - row) / cells per metre: its corners are those of the square of
  // sizeM metres about the world's origin.
  function drawMap(g, image, toPixel) {
    const half = layer.sizeM / 2;
    const [x0, y0] = toPixel(-half, half);
    const [x1, y1] = toPixel(half, -half);
    g.imageSmoothingEnabled = false;
    g.drawImage(image, x0, y0, x1 - x0, y1 - y0);
  }

  // Each sector as an arc at its free distance beyond the hull, coloured by
  // its band (critical and near ones filled); the rule that acted is
  // written at its edge.
  function drawSectors(g, toPixel, scale, frame, hull) {
    const picture = layer.picture;
    if (!picture || !frame) return;
    const [cx, cy] = toPixel(frame.pos[0], frame.pos[1]);
    picture.sectors.forEach((s, k) => {
      // Sector k is centred k * 30 degrees to the right of the heading.
      const centre = frame.yaw - k * SECTOR_WIDTH_RAD;
      const reach = (hull + (s.distance === null ? 0 : Math.min(s.distance, MAX_WEDGE_M))) * scale;
      // Canvas angles turn clockwise: a world angle a is -a on the canvas.
      const from = -(centre + SECTOR_WIDTH_RAD / 2);
      const to = -(centre - SECTOR_WIDTH_RAD / 2);
      g.strokeStyle = BAND_COLOURS[s.band];
      g.lineWidth = 2;
      g.beginPath();
      g.arc(cx, cy, reach, from, to);
      g.stroke();
      if (s.band !== "free") {
        g.fillStyle = BAND_COLOURS[s.band] + "40";
        g.beginPath();
        g.moveTo(cx, cy);
        g.arc(cx, cy, reach, from, to);
        g.closePath();
        g.fill();
      }
      if (s.rule !== "none") {
        g.fillStyle = "#1d2430";
        g.font = "11px system-ui, sans-serif";
        g.fillText(s.rule, cx + (reach + 4) * Math.cos(-centre), cy + (reach + 4) * Math.sin(-centre));
      }
    });
  }

  window.veltaMap = {
    layer,
    // Called by the world's drawing, after the truth's background.
    drawOver(g, toPixel) {
      if (layer.mode === "over" && layer.over) drawMap(g, layer.over, toPixel);
    },
    // Called once the world is drawn: the beside view, and the sectors.
    drawAfter(view, frame) {
      const { state, toPixel } = view;
      const hull = state.scene ? state.scene.hull : 0;
      if (layer.mode === "over") drawSectors(document.getElementById("world").getContext("2d"), toPixel,
                                             state.scale, frame, hull);
      if (layer.mode !== "beside") return;
      const g = beside.getContext("2d");
      g.fillStyle = "#808080";
      g.fillRect(0, 0, beside.width, beside.height);
      if (layer.plain) drawMap(g, layer.plain, toPixel);
      drawSectors(g, toPixel, state.scale, frame, hull);
    },
  };
  poll();
})();
