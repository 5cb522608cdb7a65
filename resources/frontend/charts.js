// Charts of the dashboard, drawn by Chart.js (loaded as vendor/chart.umd.min.js).
// Colours follow the category name so a category looks the same everywhere.

import * as fmt from './format.js';
import { el } from './dom.js';

const DEFAULT_CATEGORY = 'دسته\u200cبندی\u200cنشده';
const PALETTE = [
  '#2a9d8f', '#5b7fd6', '#e9a23b', '#d1607a', '#8a6fd1', '#4fa3c7',
  '#7fb069', '#e07a5f', '#b5838d', '#3d8a6e', '#c49a3a', '#6c8ead',
];

export function colorFor(category) {
  const text = String(category ?? '');
  if (text === DEFAULT_CATEGORY || text === '') return cssVar('--neutral-series', '#9aa3ad');
  let hash = 2166136261;
  for (const ch of text) {
    hash ^= ch.codePointAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return PALETTE[hash % PALETTE.length];
}

function cssVar(name, fallback) {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

const charts = new Map();
const lastData = new Map();

function chartLibrary(canvas) {
  if (window.Chart) return window.Chart;
  const box = canvas.parentElement;
  if (box && !box.querySelector('.chart-missing')) {
    box.append(el('p', { class: 'chart-missing muted' }, 'نمودار در دسترس نیست.'));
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
    existing.update();
    return;
  }
  if (existing) existing.destroy();
  charts.set(canvas.id, new Chart(canvas, config));
}

export function renderTodayChart(canvas, rows) {
  lastData.set(canvas.id, () => renderTodayChart(canvas, rows));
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
          callbacks: { label: (ctx) => ' ' + ctx.label + ': ' + fmt.durationText(ctx.raw) },
        }),
      }),
    }),
  });
}

export function renderWeekChart(canvas, rows) {
  lastData.set(canvas.id, () => renderWeekChart(canvas, rows));
  // The seven days ending today, plus any later day the data holds.
  const keys = new Set();
  const today = new Date();
  for (let back = 6; back >= 0; back -= 1) {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back);
    keys.add(fmt.dateKey(d));
  }
  for (const r of rows) if (typeof r.day === 'string') keys.add(r.day);
  const days = [...keys].sort();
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
  const todayKey = fmt.dateKey(today);
  const labels = days.map((key) => {
    const date = fmt.parseLocal(key);
    if (!date) return key;
    return [key === todayKey ? 'امروز' : fmt.weekdayText(date), fmt.dayMonthText(date)];
  });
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
    label: (ctx) => ' ' + ctx.dataset.label + ': ' + fmt.durationText(ctx.raw * 3600),
    footer: (items) => 'جمع: ' + fmt.durationText(items.reduce((s, i) => s + i.raw * 3600, 0)),
  };
  options.plugins.tooltip.mode = 'index';
  options.interaction = { mode: 'index', intersect: false };
  options.scales = {
    x: { stacked: true, reverse: true, grid: { display: false } },
    y: {
      stacked: true,
      position: 'right',
      beginAtZero: true,
      ticks: { callback: (v) => fmt.decimal(v) + ' س', maxTicksLimit: 6 },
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
        data: days.map((d) => (byCategory.get(cat).get(d) || 0) / 3600),
        backgroundColor: colorFor(cat),
        borderRadius: 4,
        borderSkipped: false,
        maxBarThickness: 46,
      })),
    },
    options,
  });
  canvas.dataset.days = days.join(',');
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
