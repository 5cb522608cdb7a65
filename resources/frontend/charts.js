// Charts of the dashboard, drawn by Chart.js (loaded as vendor/chart.umd.min.js).
// Colours follow the category name so a category looks the same everywhere.

import * as fmt from './format.js';
import { el } from './dom.js';

import { T, durationText } from './texts.js';

// Distinct hues for the categories the program ships with; other categories
// take one of the extra colours by a hash of their name, and the user's own
// choices (settings "category_colors") win over both.
export const DEFAULT_COLORS = {
  'برنامه\u200cنویسی': '#3366cc',
  'اداری': '#e69f00',
  'مرورگر': '#009e73',
  'مدیریت فایل': '#9467bd',
  'پیام\u200cرسان': '#d55e00',
  'ترمینال': '#56b4e9',
  'رسانه': '#cc79a7',
  'طراحی': '#8c564b',
};
const EXTRA = ['#bcbd22', '#17becf', '#e377c2', '#2ca02c', '#ff7f0e', '#7b68ee', '#b5838d', '#20b2aa'];
let custom = {};

export function setCustomColors(map) {
  custom = map && typeof map === 'object' ? map : {};
}

export function colorFor(category) {
  const text = String(category ?? '');
  if (typeof custom[text] === 'string' && /^#[0-9a-f]{6}$/i.test(custom[text])) return custom[text];
  if (text === T.uncategorised || text === '') return cssVar('--neutral-series', '#9aa3ad');
  if (DEFAULT_COLORS[text]) return DEFAULT_COLORS[text];
  let hash = 2166136261;
  for (const ch of text) {
    hash ^= ch.codePointAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return EXTRA[hash % EXTRA.length];
}

function cssVar(name, fallback) {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

const charts = new Map();
const lastData = new Map();

// Chart.js loads beside the page's first data rather than before it: the
// charts are drawn (again) once it has arrived, and say so if it cannot.
let library = window.Chart ? 'ready' : 'loading';
if (library === 'loading') {
  const script = document.createElement('script');
  script.src = 'vendor/chart.umd.min.js';
  script.addEventListener('load', () => {
    library = window.Chart ? 'ready' : 'missing';
    rerenderCharts();
  });
  script.addEventListener('error', () => {
    library = 'missing';
    rerenderCharts();
  });
  document.head.append(script);
}

function chartLibrary(canvas) {
  if (window.Chart) return window.Chart;
  if (library === 'loading') return null;
  const box = canvas.parentElement;
  if (box && !box.querySelector('.chart-missing')) {
    box.append(el('p', { class: 'chart-missing muted' }, T.chartMissing));
  }
  return null;
}

function applyTheme(Chart) {
  Chart.defaults.font.family = 'Vazirmatn, system-ui, sans-serif';
  Chart.defaults.font.size = 12;
  Chart.defaults.color = cssVar('--text-muted', '#6b7280');
  Chart.defaults.borderColor = cssVar('--grid', '#e5e7eb');
}

const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

function baseOptions() {
  return {
    responsive: true,
    maintainAspectRatio: false,
    animation: reducedMotion() ? false : { duration: 350 },
    locale: 'fa-IR',
    plugins: {
      legend: { display: false, rtl: true, textDirection: 'rtl' },
      tooltip: {
        rtl: true,
        textDirection: 'rtl',
        backgroundColor: cssVar('--tooltip-bg', '#1f2937'),
        titleColor: cssVar('--tooltip-fg', '#fff'),
        bodyColor: cssVar('--tooltip-fg', '#fff'),
        padding: 10,
        cornerRadius: 8,
        boxPadding: 4,
      },
    },
  };
}

// Creates the chart once, then only swaps its data, so a refresh does not
// make the whole chart jump.
function draw(canvas, config) {
  const Chart = chartLibrary(canvas);
  if (!Chart) return;
  applyTheme(Chart);
  const existing = charts.get(canvas.id);
  if (existing && existing.config.type === config.type) {
    existing.data = config.data;
    existing.options = config.options;
    existing.update('none');  // a refresh swaps the figures without animating
    return;
  }
  if (existing) existing.destroy();
  charts.set(canvas.id, new Chart(canvas, config));
}

export function renderCategoryChart(canvas, rows) {
  lastData.set(canvas.id, () => renderCategoryChart(canvas, rows));
  const labels = rows.map((r) => String(r.category ?? ''));
  draw(canvas, {
    type: 'doughnut',
    data: {
      labels,
      datasets: [{
        data: rows.map((r) => Number(r.total_seconds) || 0),
        backgroundColor: labels.map(colorFor),
        borderColor: cssVar('--card', '#fff'),
        borderWidth: 2,
        hoverOffset: 6,
      }],
    },
    options: Object.assign(baseOptions(), {
      cutout: '68%',
      plugins: Object.assign(baseOptions().plugins, {
        tooltip: Object.assign(baseOptions().plugins.tooltip, {
          callbacks: { label: (ctx) => ' ' + ctx.label + ': ' + durationText(ctx.raw) },
        }),
      }),
    }),
  });
}

// Stacked bars of every day of the period by category; `labels` holds one
// label per day key.
export function renderDaysChart(canvas, dayKeys, labels, rows) {
  lastData.set(canvas.id, () => renderDaysChart(canvas, dayKeys, labels, rows));
  const totals = new Map();
  const byCategory = new Map();
  for (const r of rows) {
    const cat = String(r.category ?? '');
    const secs = Number(r.total_seconds) || 0;
    if (!byCategory.has(cat)) byCategory.set(cat, new Map());
    const perDay = byCategory.get(cat);
    perDay.set(r.day, (perDay.get(r.day) || 0) + secs);
    totals.set(cat, (totals.get(cat) || 0) + secs);
  }
  const categories = [...byCategory.keys()].sort((a, b) => totals.get(b) - totals.get(a));
  const options = baseOptions();
  options.plugins.legend = {
    display: categories.length > 0,
    position: 'bottom',
    rtl: true,
    textDirection: 'rtl',
    labels: { boxWidth: 10, boxHeight: 10, usePointStyle: true, pointStyle: 'rectRounded', padding: 12 },
  };
  options.plugins.tooltip.callbacks = {
    title: (items) => (items.length ? [].concat(labels[items[0].dataIndex]).join(' ') : ''),
    label: (ctx) => ' ' + ctx.dataset.label + ': ' + durationText(ctx.raw * 3600),
    footer: (items) => T.sum + ': ' + durationText(items.reduce((s, i) => s + i.raw * 3600, 0)),
  };
  options.plugins.tooltip.mode = 'index';
  options.interaction = { mode: 'index', intersect: false };
  options.scales = {
    x: { stacked: true, reverse: true, grid: { display: false }, ticks: { autoSkip: true, maxRotation: 0 } },
    y: {
      stacked: true,
      position: 'right',
      beginAtZero: true,
      ticks: { callback: (v) => fmt.decimal(v) + ' ' + T.hoursUnit, maxTicksLimit: 6 },
      grid: { color: cssVar('--grid', '#e5e7eb') },
      border: { display: false },
    },
  };
  draw(canvas, {
    type: 'bar',
    data: {
      labels,
      datasets: categories.map((cat) => ({
        label: cat,
        data: dayKeys.map((d) => (byCategory.get(cat).get(d) || 0) / 3600),
        backgroundColor: colorFor(cat),
        borderRadius: 4,
        borderSkipped: false,
        maxBarThickness: 46,
      })),
    },
    options,
  });
  canvas.dataset.days = dayKeys.join(',');
  canvas.dataset.categories = String(categories.length);
}

// Redraws every chart with its last data, e.g. after the theme changed.
export function rerenderCharts() {
  for (const [id, redraw] of lastData) {
    const chart = charts.get(id);
    if (chart) chart.destroy();
    charts.delete(id);
    redraw();
  }
}
