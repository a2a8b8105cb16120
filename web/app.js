// The design page of `velmor serve`: the description's dimensions as fields and sliders, the
// response of the converged engine as it follows them, the long jobs (design, tolerance, verify)
// and the files. Everything is computed by the program behind /api; the page only asks and draws.

// While a slider moves the sweep is the live pass: 101 points at a tolerance of 1e-3 (or the one
// asked, if looser), which the converged engine answers for the bundled coupler in about 20 ms on
// one core, its estimate shown as for any sweep; once the slider stops, the band's own points at
// the tolerance asked.
const LIVE_POINTS = 101;
const LIVE_ACCURACY = 1e-3;
const LIVE_DELAY_MS = 40;     // coalesces the input events of one movement into one request
const SETTLE_DELAY_MS = 120;
const POLL_MS = 250;

const pageId = (globalThis.crypto && crypto.randomUUID) ? crypto.randomUUID()
  : Math.random().toString(36).slice(2) + Date.now().toString(36);

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));

const state = {
  description: null,   // what the fields say now, sent with every request
  source: "",
  dimensions: [],      // the named dimensions of the whole line, from /api/geometry
  issued: 0,           // sequence number of the newest request of the response
  sweepDrawn: 0,       // that of the sweep on the plot: an older answer never replaces it
  geometryDrawn: 0,
  sweepsDrawn: 0,      // how many answers have been drawn (the browser test watches it)
  lastEdited: null,    // the field whose change a refusal is shown beside
  liveInFlight: false, // a fast request is out
  liveAgain: false,    // the fields moved meanwhile: ask again when it is back
  timer: 0,
  sweep: null,
};

// ---------------------------------------------------------------------------------------------
// The API

class ApiError extends Error {
  constructor(message, item, status) {
    super(message);
    this.item = item || "";
    this.status = status;
  }
}

async function api(method, path, body, { raw = false } = {}) {
  const init = { method, headers: { "X-Velmor-Page": pageId } };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    throw new ApiError(`the server does not answer (${err.message}); is velmor serve still running?`, "", 0);
  }
  if (!response.ok) {
    let message = `${method} ${path}: HTTP ${response.status}`;
    let item = "";
    try {
      const data = await response.json();
      if (data && data.error) {
        message = data.error.message || message;
        item = data.error.item || "";
      }
    } catch (_) { /* a body that is no JSON: keep the status line */ }
    throw new ApiError(message, item, response.status);
  }
  if (raw) return response;
  return response.json();
}

// ---------------------------------------------------------------------------------------------
// Numbers

// Shows a value as the engineer typed it, without the binary tail of a double.
function show(value) {
  if (value === undefined || value === null || Number.isNaN(value)) return "";
  return String(Number(Number(value).toPrecision(10)));
}

// A wall or length that follows from the others, to the 0.1 um the shop could not see anyway:
// the float values of the description would otherwise show their binary tail (7.5001996).
function showDerived(value) {
  return String(Number(Number(value).toFixed(4)));
}

function parseField(input) {
  const text = input.value.trim();
  if (text === "") return { ok: false, message: "enter a number" };
  const value = Number(text);
  if (!Number.isFinite(value)) return { ok: false, message: `"${text}" is not a number` };
  return { ok: true, value };
}

function clone(value) {
  return JSON.parse(JSON.stringify(value));
}

// ---------------------------------------------------------------------------------------------
// Messages beside the fields

function setFieldError(input, message) {
  if (!input) return;
  const box = document.getElementById(`${input.id}-error`);
  if (box) box.textContent = message || "";
  input.setAttribute("aria-invalid", message ? "true" : "false");
}

function clearFieldErrors() {
  $$(".field-error").forEach((box) => { if (!box.classList.contains("job-error")) box.textContent = ""; });
  $$("[aria-invalid=true]").forEach((input) => input.setAttribute("aria-invalid", "false"));
}

// The fields a refusal names by its item: a description's dotted key as the server gives it, "t",
// "b[2]" (the quarter's lists count from 0: every field of the line showing that entry),
// "band.step", "requirements.coupling", "requirements.band".
function fieldsForItem(item) {
  if (!item) return [];
  const entry = /^([blh])\[(\d+)\]$/.exec(item);
  if (entry) {
    const quarter = `${entry[1]}${Number(entry[2]) + 1}`;
    return $$(`#dimensions input[type=number][data-quarter="${quarter}"]`);
  }
  if (item === "a" || item === "t") return $$(`#dimensions input[type=number][data-quarter="${item}"]`);
  return $$("#band-form input[data-key]").filter((input) =>
    input.dataset.key === item || input.dataset.key.startsWith(`${item}.`)).slice(0, 1);
}

function showPageError(message) {
  const box = $("#page-error");
  box.textContent = message || "";
  box.hidden = !message;
}

// ---------------------------------------------------------------------------------------------
// The dimensions

// Where a named dimension of the whole line lives in the quarter description ("b2" -> b[1]);
// walls and the overall length live nowhere: they follow from the others.
function quarterEntry(quarter) {
  const q = String(quarter || "").trim();
  if (q === "a" || q === "t") return { key: q, index: null };
  const m = /^([blh])(\d+)$/.exec(q);
  if (m) return { key: m[1], index: Number(m[2]) - 1 };
  return null;
}

function readEntry(entry) {
  const d = state.description;
  return entry.index === null ? d[entry.key] : d[entry.key][entry.index];
}

function writeEntry(entry, value) {
  const d = state.description;
  if (entry.index === null) d[entry.key] = value;
  else d[entry.key][entry.index] = value;
}

function sliderRange(value) {
  const span = Math.max(Math.abs(value) * 0.5, 1);
  return { min: Math.max(0, Math.floor((value - span) * 100) / 100), max: Math.ceil((value + span) * 100) / 100 };
}

function buildDimensionFields(dimensions) {
  const form = $("#dimensions");
  form.replaceChildren();
  for (const dim of dimensions) {
    const entry = quarterEntry(dim.quarter);
    const row = document.createElement("div");
    row.className = entry ? "dim" : "dim derived";
    row.dataset.name = dim.name;
    const id = `dim-${dim.name}`;
    const label = document.createElement("label");
    label.htmlFor = id;
    label.innerHTML = `<b></b> <span class="meaning"></span>`;
    label.querySelector("b").textContent = dim.name;
    label.querySelector(".meaning").textContent = dim.meaning || "";
    label.title = entry && dim.quarter !== dim.name ? `${dim.meaning || dim.name} (the quarter's ${dim.quarter})` : (dim.meaning || dim.name);
    const number = document.createElement("input");
    number.type = "number";
    number.id = id;
    number.step = "any";
    number.inputMode = "decimal";
    number.value = entry ? show(dim.value) : showDerived(dim.value);
    const unit = document.createElement("span");
    unit.className = "unit";
    unit.textContent = dim.unit || "mm";
    const error = document.createElement("span");
    error.className = "field-error";
    error.id = `${id}-error`;
    error.setAttribute("role", "alert");
    row.append(label, number, unit);
    if (entry) {
      number.dataset.key = entry.key;
      number.dataset.index = entry.index === null ? "" : String(entry.index);
      number.dataset.quarter = dim.quarter;
      const slider = document.createElement("input");
      slider.type = "range";
      slider.id = `${id}-slider`;
      slider.setAttribute("aria-label", `${dim.name} slider (${dim.unit || "mm"})`);
      const range = sliderRange(dim.value);
      slider.min = String(range.min);
      slider.max = String(range.max);
      slider.step = "0.01";
      slider.value = String(dim.value);
      slider.dataset.quarter = dim.quarter;
      number.addEventListener("change", () => onNumberChange(number));
      slider.addEventListener("input", () => onSliderMove(number, slider, false));
      slider.addEventListener("change", () => onSliderMove(number, slider, true));
      row.append(slider);
    } else {
      number.readOnly = true;
      number.tabIndex = -1;
      number.setAttribute("aria-readonly", "true");
      const note = document.createElement("span");
      note.className = "follows muted";
      note.textContent = dim.quarter ? `= ${dim.quarter}` : "follows";
      row.append(note);
    }
    row.append(error);
    form.append(row);
  }
}

// Every field showing the same quarter entry (b2 and b4 of a four-branch line) shows the new value.
function mirror(quarter, value, except) {
  $$(`#dimensions input[data-quarter="${CSS.escape(quarter)}"]`).forEach((input) => {
    if (input === except) return;
    if (input.type === "range") {
      if (value < Number(input.min)) input.min = String(sliderRange(value).min);
      if (value > Number(input.max)) input.max = String(sliderRange(value).max);
    }
    input.value = input.type === "range" ? String(value) : show(value);
  });
}

function onNumberChange(number) {
  state.lastEdited = number;
  const parsed = parseField(number);
  if (!parsed.ok) {
    setFieldError(number, parsed.message);
    return;
  }
  writeEntry(quarterEntry(number.dataset.quarter), parsed.value);
  mirror(number.dataset.quarter, parsed.value, number);
  schedule(true);
}

function onSliderMove(number, slider, settled) {
  state.lastEdited = number;
  const value = Number(slider.value);
  writeEntry(quarterEntry(slider.dataset.quarter), value);
  mirror(slider.dataset.quarter, value, slider);
  schedule(settled);
}

function updateDimensionValues(dimensions) {
  const names = dimensions.map((d) => d.name).join(" ");
  const shown = $$("#dimensions .dim").map((row) => row.dataset.name).join(" ");
  if (names !== shown) {
    buildDimensionFields(dimensions);
    return;
  }
  for (const dim of dimensions) {
    if (quarterEntry(dim.quarter)) continue;   // the user's own value stands as typed
    const input = document.getElementById(`dim-${dim.name}`);
    if (input) input.value = showDerived(dim.value);
  }
}

// Fills every field from a description (at load, and when a design is taken over).
function loadDescription(description) {
  state.description = clone(description);
  const d = state.description;
  $("#band-start").value = show(d.band.start);
  $("#band-stop").value = show(d.band.stop);
  $("#band-step").value = show(d.band.step);
  const req = d.requirements;
  $("#req-on").checked = !!req;
  const r = req || { coupling: 3, balance: 0.5, return_loss: 20, isolation: 20,
                     band: [d.band.start, d.band.stop] };
  $("#req-coupling").value = show(r.coupling);
  $("#req-balance").value = show(r.balance);
  $("#req-return-loss").value = show(r.return_loss);
  $("#req-isolation").value = show(r.isolation);
  $("#req-band-lo").value = show(r.band[0]);
  $("#req-band-hi").value = show(r.band[1]);
  setRequirementFieldsEnabled(!!req);
  fillDesignForm();
  // The dimension fields are rebuilt from the geometry's answer; mirror the values meanwhile.
  $$("#dimensions input[data-quarter]").forEach((input) => {
    const entry = quarterEntry(input.dataset.quarter);
    const value = entry ? readEntry(entry) : undefined;
    if (value !== undefined) {
      if (input.type === "range") mirror(input.dataset.quarter, value);
      else input.value = show(value);
    }
  });
}

function setRequirementFieldsEnabled(on) {
  $$("#band-form input[data-key^=requirements]").forEach((input) => { input.disabled = !on; });
}

function requirementsFromFields() {
  const keys = { coupling: "#req-coupling", balance: "#req-balance", return_loss: "#req-return-loss",
                 isolation: "#req-isolation" };
  const req = {};
  for (const [key, selector] of Object.entries(keys)) {
    const parsed = parseField($(selector));
    if (!parsed.ok) return { error: parsed.message, input: $(selector) };
    req[key] = parsed.value;
  }
  const lo = parseField($("#req-band-lo"));
  if (!lo.ok) return { error: lo.message, input: $("#req-band-lo") };
  const hi = parseField($("#req-band-hi"));
  if (!hi.ok) return { error: hi.message, input: $("#req-band-hi") };
  req.band = [lo.value, hi.value];
  return { req };
}

function onBandFormChange(event) {
  const input = event.target;
  state.lastEdited = input;
  const d = state.description;
  if (input.id === "req-on") {
    setRequirementFieldsEnabled(input.checked);
  } else if (input.dataset.key && input.dataset.key.startsWith("band.")) {
    const parsed = parseField(input);
    if (!parsed.ok) { setFieldError(input, parsed.message); return; }
    d.band[input.dataset.key.slice(5)] = parsed.value;
  }
  if ($("#req-on").checked) {
    const { req, error, input: bad } = requirementsFromFields();
    if (error) { setFieldError(bad, error); return; }
    d.requirements = req;
  } else {
    delete d.requirements;
  }
  fillDesignForm();
  schedule(true);
}

// ---------------------------------------------------------------------------------------------
// Following the fields: the geometry and the sweep, newest answer wins

function askedAccuracy() {
  const input = $("#accuracy");
  const parsed = parseField(input);
  if (!parsed.ok || !(parsed.value > 0)) {
    setFieldError(input, parsed.ok ? "the tolerance must be above 0" : parsed.message);
    return null;
  }
  setFieldError(input, "");
  return parsed.value;
}

function schedule(settled) {
  clearTimeout(state.timer);
  state.timer = setTimeout(() => refresh(settled), settled ? SETTLE_DELAY_MS : LIVE_DELAY_MS);
}

// One fast request in flight at a time: a movement faster than the server answers asks again
// once, with the fields as they are by then, instead of queueing a request per input event.
async function refresh(settled) {
  if (!settled) {
    if (state.liveInFlight) {
      state.liveAgain = true;
      return;
    }
    state.liveInFlight = true;
    try {
      await ask(false);
    } finally {
      state.liveInFlight = false;
    }
    if (state.liveAgain) {
      state.liveAgain = false;
      refresh(false);
    }
    return;
  }
  state.liveAgain = false;   // the settled answer is the newer one
  await ask(true);
}

async function ask(settled) {
  const asked = askedAccuracy();
  if (asked === null) return;
  const accuracy = settled ? asked : Math.max(LIVE_ACCURACY, asked);
  const seq = ++state.issued;
  const description = clone(state.description);
  const sweepBody = settled ? { description, accuracy } : { description, accuracy, points: LIVE_POINTS };
  document.body.dataset.busy = "true";
  $("#estimate").classList.add("pending");

  const geometry = api("POST", "/api/geometry", { description }).then((g) => {
    if (seq > state.geometryDrawn) {
      state.geometryDrawn = seq;
      state.dimensions = g.dimensions;
      updateDimensionValues(g.dimensions);
      drawOutline(g.outline);
    }
  });
  const sweep = api("POST", "/api/sweep", sweepBody).then((s) => {
    if (seq > state.sweepDrawn) {
      state.sweepDrawn = seq;
      state.sweep = s;
      drawSweep(s, accuracy, settled);
    }
  });
  const results = await Promise.allSettled([geometry, sweep]);
  if (seq !== state.issued) return;   // a newer request speaks for the fields now
  document.body.dataset.busy = "false";
  $("#estimate").classList.remove("pending");
  const failure = results.find((r) => r.status === "rejected");
  clearFieldErrors();
  if (failure) {
    const err = failure.reason;
    // Beside the field just changed (where the engineer looks) and the one the message names.
    const fields = err.status === 400 ? [state.lastEdited, ...fieldsForItem(err.item)].filter(Boolean) : [];
    if (fields.length) fields.forEach((field) => setFieldError(field, err.message));
    else showPageError(err.message);
    document.body.dataset.refused = "true";
  } else {
    showPageError("");
    document.body.dataset.refused = "false";
  }
}

// ---------------------------------------------------------------------------------------------
// The drawing to scale

const SVG_NS = "http://www.w3.org/2000/svg";

function svgElement(name, attributes) {
  const el = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attributes || {})) el.setAttribute(k, String(v));
  return el;
}

function drawOutline(outline) {
  const svg = $("#drawing");
  svg.replaceChildren();
  if (!outline || !outline.polylines || outline.polylines.length === 0) return;
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const line of outline.polylines) {
    for (const [x, y] of line) {
      minX = Math.min(minX, x); maxX = Math.max(maxX, x);
      minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
  }
  const width = maxX - minX, height = maxY - minY;
  const pad = Math.max(width, height) * 0.04;
  const bar = niceLength(width / 5);
  const barRoom = pad * 2.5;
  svg.setAttribute("viewBox", `${minX - pad} ${minY - pad} ${width + 2 * pad} ${height + 2 * pad + barRoom}`);
  const d = outline.polylines.map((line) =>
    line.map(([x, y], i) => `${i ? "L" : "M"}${x} ${y}`).join(" ") + " Z").join(" ");
  // The outer boundary and the walls between the guides in one path: the walls cut holes.
  svg.append(svgElement("path", { d, class: "channel", "fill-rule": "evenodd", "vector-effect": "non-scaling-stroke" }));
  const y = maxY + pad * 1.4;
  svg.append(svgElement("line", { x1: minX, y1: y, x2: minX + bar, y2: y, class: "scale-bar", "vector-effect": "non-scaling-stroke" }));
  const label = svgElement("text", { x: minX + bar + pad * 0.4, y: y + pad * 0.35, class: "scale-label", "font-size": pad * 1.1 });
  label.textContent = `${show(bar)} mm`;
  svg.append(label);
  $("#drawing-caption").textContent =
    `The E-plane outline of the whole coupler, ${show(width.toFixed(3))} mm by ${show(height.toFixed(3))} mm: port 1 at the left of the upper guide.`;
}

function niceLength(x) {
  const p = Math.pow(10, Math.floor(Math.log10(x)));
  for (const m of [1, 2, 5, 10]) if (m * p >= x) return m * p;
  return 10 * p;
}

// ---------------------------------------------------------------------------------------------
// The plots

const COLORS = { s11: "#c0392b", s12: "#8e44ad", s13: "#1f77b4", s14: "#2ca02c",
                 imbalance: "#d35400", phase: "#16a085" };

const S_HEIGHT = 250;
const BALANCE_HEIGHT = 180;
let plotS = null;
let plotBalance = null;

function plotWidth(el) {
  return Math.max(280, Math.floor(el.clientWidth || el.parentElement.clientWidth || 600));
}

// Shades the band the requirements hold over and draws their limits, each in its curve's colour.
function requirementHook(withLimits) {
  return (u) => {
    const req = state.description && state.description.requirements;
    if (!req) return;
    const ctx = u.ctx;
    const x0 = u.valToPos(req.band[0], "x", true), x1 = u.valToPos(req.band[1], "x", true);
    const top = u.bbox.top, h = u.bbox.height;
    ctx.save();
    ctx.fillStyle = "rgba(70, 130, 180, 0.10)";
    ctx.fillRect(Math.min(x0, x1), top, Math.abs(x1 - x0), h);
    if (withLimits) {
      const limit = (level, color) => {
        const y = u.valToPos(level, "y", true);
        if (y < top || y > top + h) return;
        ctx.strokeStyle = color;
        ctx.setLineDash([6 * devicePixelRatio, 4 * devicePixelRatio]);
        ctx.lineWidth = 1.5 * devicePixelRatio;
        ctx.beginPath();
        ctx.moveTo(x0, y);
        ctx.lineTo(x1, y);
        ctx.stroke();
      };
      limit(-req.return_loss, COLORS.s11);
      limit(-req.isolation, COLORS.s12);
      limit(-(req.coupling - req.balance), COLORS.s14);
      limit(-(req.coupling + req.balance), COLORS.s14);
    }
    ctx.restore();
  };
}

function makePlots(sweep) {
  const elS = $("#plot-s"), elB = $("#plot-balance");
  const width = plotWidth(elS);
  const dB = (u, v) => v == null ? "–" : v.toFixed(2) + " dB";
  plotS = new uPlot({
    width, height: S_HEIGHT,
    scales: { x: { time: false }, y: { auto: true } },
    axes: [{ label: "frequency (GHz)" }, { label: "|S| (dB)" }],
    series: [
      { label: "GHz", value: (u, v) => v == null ? "–" : v.toFixed(3) },
      // |S11| and |S12| often lie on one another: the one drawn first is wider, to show under.
      { label: "|S11|", stroke: COLORS.s11, width: 3.5, value: dB },
      { label: "|S12|", stroke: COLORS.s12, width: 1.5, value: dB },
      { label: "|S13|", stroke: COLORS.s13, width: 2, value: dB },
      { label: "|S14|", stroke: COLORS.s14, width: 2, value: dB },
    ],
    hooks: { drawClear: [requirementHook(false)], draw: [requirementHook(true)] },
  }, sweepData(sweep), elS);
  plotBalance = new uPlot({
    width, height: BALANCE_HEIGHT,
    scales: { x: { time: false }, dB: { auto: true }, deg: { auto: true } },
    axes: [
      { label: "frequency (GHz)" },
      { scale: "dB", label: "imbalance (dB)" },
      { scale: "deg", side: 1, label: "phase (°)", grid: { show: false } },
    ],
    series: [
      { label: "GHz", value: (u, v) => v == null ? "–" : v.toFixed(3) },
      { label: "imbalance", scale: "dB", stroke: COLORS.imbalance, width: 2, value: dB },
      { label: "S13 − S14 phase", scale: "deg", stroke: COLORS.phase, width: 2,
        value: (u, v) => v == null ? "–" : v.toFixed(2) + "°" },
    ],
    hooks: { drawClear: [requirementHook(false)] },
  }, balanceData(sweep), elB);
  window.addEventListener("resize", () => {
    const w = plotWidth(elS);
    plotS.setSize({ width: w, height: S_HEIGHT });
    plotBalance.setSize({ width: w, height: BALANCE_HEIGHT });
  });
}

function sweepData(s) {
  return [s.frequency, s.s11, s.s12, s.s13, s.s14];
}

function balanceData(s) {
  return [s.frequency, s.imbalance, s.phase_difference];
}

function drawSweep(sweep, accuracy, settled) {
  const begun = performance.now();
  if (!plotS) makePlots(sweep);
  else {
    plotS.setData(sweepData(sweep));
    plotBalance.setData(balanceData(sweep));
  }
  document.body.dataset.drawMs = (performance.now() - begun).toFixed(2);
  state.sweepsDrawn += 1;
  document.body.dataset.sweepsDrawn = String(state.sweepsDrawn);
  const estimate = Number(sweep.estimate);
  const reached = sweep.reached ? "reached" : "NOT reached";
  const out = $("#estimate");
  const asked = `${settled ? "" : "live pass, "}tolerance ${accuracy.toExponential(0)}, ${reached}`;
  out.textContent = `estimated error ≤ ${estimate.toExponential(1)} (${asked}; ` +
    `${sweep.frequency.length} points, ${settled ? "settled" : "moving"}, ${Math.round(sweep.elapsed_ms)} ms)`;
  out.classList.toggle("warn", !sweep.reached);
}

// ---------------------------------------------------------------------------------------------
// Long jobs: design, tolerance, verify

function fillDesignForm() {
  const d = state.description;
  const req = d.requirements;
  const set = (id, value) => { const el = document.getElementById(id); if (el && value !== undefined) el.value = show(value); };
  set("d-branches", d.branches);
  if (req) {
    set("d-coupling", req.coupling);
    set("d-balance", req.balance);
    set("d-return-loss", req.return_loss);
    set("d-isolation", req.isolation);
    set("d-band-lo", req.band[0]);
    set("d-band-hi", req.band[1]);
  } else {
    if (!$("#d-coupling").value) set("d-coupling", 3);
    if (!$("#d-band-lo").value) set("d-band-lo", d.band.start);
    if (!$("#d-band-hi").value) set("d-band-hi", d.band.stop);
  }
}

function jobOptions(form) {
  const options = {};
  for (const input of $$("input[name]", form)) {
    const text = input.value.trim();
    if (text === "") continue;
    let value = text;
    if (input.type === "number") {
      value = Number(text);
      if (!Number.isFinite(value)) throw new ApiError(`${input.name}: "${text}" is not a number`, input.name, 400);
    }
    const [name, index] = input.name.split(".");
    if (index !== undefined) {
      options[name] = options[name] || [];
      options[name][Number(index)] = value;
    } else {
      options[name] = value;
    }
  }
  return options;
}

// A refused option: its message beside its field as well as under the form.
function markOption(form, item, message) {
  $$(".row .field-error", form).forEach((box) => box.remove());
  $$("input[aria-invalid=true]", form).forEach((input) => input.setAttribute("aria-invalid", "false"));
  if (!item) return;
  const input = $$("input[name]", form).find((el) => el.name === item || el.name === `${item}.0`);
  if (!input) return;
  const box = document.createElement("span");
  box.className = "field-error";
  box.setAttribute("role", "alert");
  box.textContent = message;
  input.closest(".row").append(box);
  input.setAttribute("aria-invalid", "true");
}

function setupJobForm(form) {
  const kind = form.dataset.kind;
  const submit = $("button[type=submit]", form);
  const cancel = $("button.cancel", form);
  const progress = $("progress", form);
  const message = $(".job-message", form);
  const error = $(".job-error", form);
  const report = $(".report", form);
  let job = null;
  let timer = 0;

  const finish = (text) => {
    clearTimeout(timer);
    job = null;
    submit.disabled = false;
    cancel.disabled = true;
    message.textContent = text;
    form.dataset.state = text;
  };

  const poll = async () => {
    if (!job) return;
    let status;
    try {
      status = await api("GET", `/api/jobs/${encodeURIComponent(job)}`);
    } catch (err) {
      error.textContent = err.message;
      finish("failed");
      return;
    }
    progress.value = Math.max(0, Math.min(1, Number(status.progress) || 0));
    message.textContent = status.state === "queued" ? "queued behind another job of this page"
      : (status.message || status.state);
    form.dataset.state = status.state;
    if (status.state === "done") {
      progress.value = 1;
      finish("done");
      showResult(kind, form, status.result);
    } else if (status.state === "failed") {
      error.textContent = (status.error && status.error.message) || "the job failed";
      if (status.error) markOption(form, status.error.item, status.error.message);
      finish("failed");
    } else if (status.state === "cancelled") {
      finish("cancelled");
    } else {
      timer = setTimeout(poll, POLL_MS);
    }
  };

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    error.textContent = "";
    markOption(form, "", "");
    // The last run's result goes with its report: a new run cancelled or failed shows none.
    report.hidden = true;
    const previous = $(".tolerance-result", form);
    if (previous) previous.hidden = true;
    const verdict = $(".verdict", form);
    if (verdict) verdict.textContent = "";
    progress.value = 0;
    try {
      const options = jobOptions(form);
      submit.disabled = true;
      message.textContent = "starting";
      form.dataset.state = "starting";
      const answer = await api("POST", "/api/jobs", { kind, description: clone(state.description), options });
      job = answer.job;
      cancel.disabled = false;
      poll();
    } catch (err) {
      error.textContent = err.message;
      markOption(form, err.item, err.message);
      finish("refused");
    }
  });

  cancel.addEventListener("click", async () => {
    if (!job) return;
    try {
      await api("DELETE", `/api/jobs/${encodeURIComponent(job)}`);
      message.textContent = "cancelling";
    } catch (err) {
      error.textContent = err.message;
    }
  });
}

function showResult(kind, form, result) {
  const report = $(".report", form);
  if (result && result.report) {
    report.textContent = result.report;
    report.hidden = false;
  }
  if (kind === "design") {
    $(".job-message", form).textContent = result.met ? "done: the design meets the requirements"
      : "done: the design does NOT meet the requirements (the best found is loaded)";
    form.dataset.met = String(!!result.met);
    loadDescription(result.description);
    state.source = "design";
    $("#source").textContent = "Designed on this page (not saved yet).";
    schedule(true);
  } else if (kind === "tolerance") {
    const box = $(".tolerance-result", form);
    box.hidden = false;
    const interval = result.yield_interval
      ? ` (${(100 * result.yield_interval[0]).toFixed(1)} … ${(100 * result.yield_interval[1]).toFixed(1)} %)` : "";
    const target = result.yield_met === undefined ? "" : (result.yield_met ? ", the target met" : ", BELOW the target");
    $(".verdict", box).textContent = `estimated yield ${(100 * result.yield).toFixed(1)} %${interval}${target}`;
    drawHistogram($(".histogram", box), result.histogram);
    const h = result.histogram || {};
    $(".histogram-caption", box).textContent = h.quantity
      ? `${h.quantity} (${h.unit || ""}) of the ${result.samples ?? ""} parts drawn; below 0 a part fails` : "";
    const body = $(".ranking tbody", box);
    body.replaceChildren();
    for (const r of result.ranking || []) {
      const tr = document.createElement("tr");
      const name = document.createElement("td");
      name.textContent = r.name;
      const value = document.createElement("td");
      value.textContent = Number(r.sensitivity).toPrecision(3);
      tr.append(name, value);
      body.append(tr);
    }
  } else if (kind === "verify") {
    const verdict = result.verdict || (result.agree ? "the two methods agree" : "the two methods DISAGREE");
    $(".verdict", form).textContent =
      `${verdict}; worst difference in |S| ${Number(result.worst).toExponential(2)} over ${result.points} points`;
    form.dataset.agree = String(!!result.agree);
    $(".verdict", form).classList.toggle("warn", !result.agree);
  }
}

function drawHistogram(svg, histogram) {
  svg.replaceChildren();
  if (!histogram || !histogram.counts || histogram.counts.length === 0) return;
  const { edges, counts } = histogram;
  const W = 400, H = 160, left = 36, bottom = 24;
  svg.setAttribute("viewBox", `0 0 ${W} ${H}`);
  const most = Math.max(...counts, 1);
  const lo = edges[0], hi = edges[edges.length - 1];
  const x = (v) => left + (W - left - 8) * (v - lo) / ((hi - lo) || 1);
  const y = (c) => (H - bottom) - (H - bottom - 8) * c / most;
  counts.forEach((c, i) => {
    const rect = svgElement("rect", { x: x(edges[i]), y: y(c), width: Math.max(1, x(edges[i + 1]) - x(edges[i]) - 1),
                                      height: (H - bottom) - y(c), class: "bar" });
    const title = svgElement("title");
    title.textContent = `${show(edges[i].toPrecision(3))} … ${show(edges[i + 1].toPrecision(3))}: ${c}`;
    rect.append(title);
    svg.append(rect);
  });
  svg.append(svgElement("line", { x1: left, y1: H - bottom, x2: W - 8, y2: H - bottom, class: "axis" }));
  if (lo < 0 && hi > 0) {
    // A worst margin below 0 dB is a part that fails.
    svg.append(svgElement("line", { x1: x(0), y1: 4, x2: x(0), y2: H - bottom, class: "limit" }));
    const zero = svgElement("text", { x: x(0), y: H - 8, "text-anchor": "middle", class: "tick" });
    zero.textContent = "0";
    svg.append(zero);
  }
  for (const [v, anchor] of [[lo, "start"], [hi, "end"]]) {
    const t = svgElement("text", { x: x(v), y: H - 8, "text-anchor": anchor, class: "tick" });
    t.textContent = show(Number(v).toPrecision(3));
    svg.append(t);
  }
  const t = svgElement("text", { x: 4, y: 14, class: "tick" });
  t.textContent = String(most);
  svg.append(t);
}

// ---------------------------------------------------------------------------------------------
// Files

function fileName(response, fallback) {
  const header = response.headers.get("Content-Disposition") || "";
  const m = /filename="?([^";]+)"?/.exec(header);
  return m ? m[1] : fallback;
}

async function download(kind, button) {
  const status = $("#files-status");
  const accuracy = askedAccuracy();
  if (accuracy === null) return;
  button.disabled = true;
  status.textContent = `preparing ${button.textContent}…`;
  try {
    const response = await api("POST", `/api/export/${kind}`, { description: clone(state.description), accuracy }, { raw: true });
    const blob = await response.blob();
    const name = fileName(response, `coupler.${kind}`);
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    status.textContent = `downloaded ${name}`;
  } catch (err) {
    status.textContent = err.message;
    status.classList.add("error");
    return;
  } finally {
    button.disabled = false;
  }
  status.classList.remove("error");
}

async function save() {
  const status = $("#files-status");
  try {
    const answer = await api("POST", "/api/save", { description: clone(state.description) });
    status.classList.remove("error");
    status.textContent = `written into the folder: ${answer.written.join(", ")}`;
  } catch (err) {
    status.classList.add("error");
    status.textContent = err.message;
  }
}

// ---------------------------------------------------------------------------------------------

async function start() {
  $("#band-form").addEventListener("change", onBandFormChange);
  $("#accuracy").addEventListener("change", () => schedule(true));
  $$(".job-form").forEach(setupJobForm);
  $$("#downloads [data-export]").forEach((button) =>
    button.addEventListener("click", () => download(button.dataset.export, button)));
  $("#save").addEventListener("click", save);
  try {
    const coupler = await api("GET", "/api/coupler");
    state.source = coupler.source;
    $("#source").textContent = coupler.source === "example"
      ? "The bundled four-branch 3 dB design (the folder holds no description)."
      : `From ${coupler.source}.`;
    loadDescription(coupler.description);
    await refresh(true);
  } catch (err) {
    showPageError(err.message);
  }
  document.body.dataset.ready = "true";
}

// What the browser test reads: the state as drawn, nothing to change it by.
window.velmorPage = {
  get description() { return clone(state.description); },
  get sweep() { return state.sweep; },
  get sweepsDrawn() { return state.sweepsDrawn; },
  get plotData() { return plotS ? plotS.data : null; },
};

start();
