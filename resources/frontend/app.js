import { call } from './bridge.js';

const faDigits = new Intl.NumberFormat('fa-IR', { useGrouping: false });

function formatDuration(seconds) {
  const minutes = Math.round(seconds / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return faDigits.format(m) + ' دقیقه';
  return faDigits.format(h) + ' ساعت و ' + faDigits.format(m) + ' دقیقه';
}

async function refresh() {
  const el = document.getElementById('today-total');
  try {
    const rows = await call('get_today_summary');
    const total = rows.reduce((sum, r) => sum + (Number(r.total_seconds) || 0), 0);
    el.dataset.seconds = String(total);
    el.textContent = formatDuration(total);
  } catch (err) {
    el.textContent = 'خطا: ' + err.message;
  }
}

refresh();
