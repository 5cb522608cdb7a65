// The dashboard of orvanta.exe (running under Wine) in Debian's chromium:
// node dashboard_browser.mjs OPEN_URL RESULT_FILE
// Opens the address the program gave its browser, waits for the page to
// load its data, adds a task through the page's form, and checks that the
// same call without the launch's secret is refused. Writes a JSON result.
import fs from 'node:fs';
import { chromium } from 'playwright-core';

const [openUrl, resultFile] = process.argv.slice(2);
const result = { ok: false };
let browser;
try {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  const page = await browser.newPage({ viewport: { width: 900, height: 650 }, locale: 'fa-IR' });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(openUrl);
  await page.waitForSelector('body[data-loaded="true"]', { timeout: 30000 });
  result.path = new URL(page.url()).pathname;
  result.tracking = await page.getAttribute('#tracking-state', 'data-state');
  await page.fill('#task-name', 'تسک از مرورگر');
  await page.press('#task-name', 'Enter');
  await page.waitForSelector('#tasks-list li:has-text("تسک از مرورگر")', { timeout: 20000 });
  result.task_added = true;
  const origin = new URL(openUrl).origin;
  const bare = await fetch(origin + '/api/get_tasks', { method: 'POST', body: '[]' });
  result.without_secret = bare.status;
  result.page_errors = errors;
  result.ok = true;
} catch (e) {
  result.error = String((e && e.message) || e);
} finally {
  if (browser) await browser.close();
  fs.writeFileSync(resultFile, JSON.stringify(result));
}
