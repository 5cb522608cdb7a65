// Every fixed text of the page, in one place. Texts with a value in them are
// small functions; the rest are plain strings. Persian joins use U+200C.

import * as fmt from './format.js';

export const T = {
  uncategorised: 'دسته\u200cبندی\u200cنشده',
  none: '—',
  // Loading and failures
  sectionFailed: (why) => 'بارگذاری این بخش ناموفق بود: ' + why,
  requestFailed: (why) => 'درخواست انجام نشد: ' + why,
  unknownError: 'خطای ناشناخته',
  unexpectedAnswer: 'پاسخ غیرمنتظره از برنامه.',
  notDone: 'انجام نشد.',
  chartMissing: 'نمودار در دسترس نیست.',
  updatedAt: (clock) => 'به\u200cروز شده ' + clock,
  // Period picker
  kinds: { day: 'روز', week: 'هفته', month: 'ماه', range: 'بازه' },
  previous: { day: 'روز قبل', week: 'هفته قبل', month: 'ماه قبل', range: 'بازه قبل' },
  next: { day: 'روز بعد', week: 'هفته بعد', month: 'ماه بعد', range: 'بازه بعد' },
  thisPeriod: { day: 'امروز', week: 'این هفته', month: 'این ماه', range: 'امروز' },
  today: 'امروز',
  rangeFrom: 'از',
  rangeTo: 'تا',
  rangeApply: 'نمایش بازه',
  rangeInvalid: 'تاریخ پایان باید بعد از تاریخ شروع باشد و بازه حداکثر ده سال.',
  periodTitle: { day: 'روز', week: 'هفته', month: 'ماه', range: 'بازه' },
  // Summary
  totalOf: { day: 'زمان ثبت\u200cشده این روز', week: 'زمان ثبت\u200cشده این هفته', month: 'زمان ثبت\u200cشده این ماه', range: 'زمان ثبت\u200cشده این بازه' },
  emptyPeriod: 'در این بازه فعالیتی ثبت نشده است.',
  firstRun: 'هنوز چیزی ثبت نشده است. اوروانتا از همین حالا برنامه\u200cای را که با آن کار می\u200cکنید ثبت می\u200cکند؛ چند دقیقه بعد اولین نمودارها اینجا پیدا می\u200cشوند.',
  doughnutLabel: 'سهم هر دسته از زمان این بازه',
  daysLabel: 'زمان هر روز به تفکیک دسته',
  showTable: 'نمایش داده\u200cها به صورت جدول',
  dayColumn: 'روز',
  totalColumn: 'جمع',
  hoursUnit: 'ساعت',
  sum: 'جمع',
  // Comparison
  compareHead: { day: 'در برابر روز قبل', week: 'در برابر هفته قبل', month: 'در برابر ماه قبل', range: 'در برابر بازه قبل' },
  compareSoFar: { day: 'تا این ساعت، در برابر همان ساعت دیروز', week: 'تا امروز، در برابر همین چند روز از هفته قبل', month: 'تا امروز، در برابر همین چند روز از ماه قبل', range: 'در برابر همین مدت پیش از آن' },
  compareColumns: ['دسته', 'این دوره', 'دوره قبل', 'تغییر'],
  compareEmpty: 'در این دو دوره فعالیتی ثبت نشده است.',
  more: 'بیشتر',
  less: 'کمتر',
  newItem: 'تازه',
  unchanged: 'بی\u200cتغییر',
  // Timeline
  timelineHead: 'خط زمانی روز',
  timelineLabel: 'خط زمانی روز؛ با کلیدهای جهت بین بخش\u200cها جابه\u200cجا شوید',
  timelineEmpty: 'در این روز فعالیتی ثبت نشده است.',
  timelineBlock: (program, title, from, to) => program + (title ? ' — ' + title : '') + '، ' + from + ' تا ' + to,
  untitled: 'بی\u200cعنوان',
  // Programs
  programsHead: 'برنامه\u200cها و پنجره\u200cها',
  programsEmpty: 'در این بازه برنامه\u200cای ثبت نشده است.',
  otherPrograms: (n) => 'و ' + fmt.number(n) + ' برنامه دیگر',
  // Goals
  goalsHead: 'اهداف روزانه',
  goalsEmpty: 'هنوز هدفی تعیین نکرده\u200cاید.',
  goalKinds: { at_least: 'دست\u200cکم', at_most: 'حداکثر' },
  goalFigures: (done, target) => fmt.plainNumber(done) + ' از ' + fmt.plainNumber(target) + ' دقیقه',
  goalStates: { done: 'رسید', progress: '', within: 'در حد مجاز', over: 'از حد گذشت' },
  goalEdit: 'تغییر',
  goalEditOf: (c) => 'تغییر هدف ' + c,
  goalRemove: 'حذف',
  goalRemoveOf: (c) => 'حذف هدف ' + c,
  goalRemoved: (c) => 'هدف «' + c + '» حذف شد.',
  goalSaved: (c) => 'هدف «' + c + '» ذخیره شد.',
  goalPickCategory: 'یک دسته را انتخاب کنید.',
  goalUnknownCategory: 'این دسته شناخته نیست؛ یکی از دسته\u200cهای فهرست را انتخاب کنید.',
  goalBadMinutes: 'هدف را با عددی صحیح بین ۱ و ۱۴۴۰ دقیقه بنویسید.',
  goalBadKind: 'نوع هدف را انتخاب کنید.',
  goalSaveFailed: 'خطا در ذخیره هدف',
  // Streak
  streakCaption: (m) => 'روزهایی که دست\u200cکم ' + fmt.minutesText(m) + ' فعالیت داشته\u200cاند، تا امروز.',
  streakReached: (done, target) => 'رسید! ' + fmt.plainNumber(done) + ' از ' + fmt.plainNumber(target) + ' دقیقه',
  streakProgress: (done, target) => fmt.plainNumber(done) + ' از ' + fmt.plainNumber(target) + ' دقیقه',
  streakBadNumber: 'یک عدد صحیح بزرگ\u200cتر از صفر (به دقیقه) وارد کنید.',
  streakSaved: (m) => 'آستانه ذخیره شد: ' + fmt.minutesText(m),
  // Tasks
  tasksEmpty: 'تسک انجام\u200cنشده\u200cای ندارید.',
  taskDone: 'انجام شد',
  taskDoneOf: (name) => 'انجام شد: ' + name,
  taskDoneToast: 'آفرین! تسک انجام شد.',
  taskNeedsName: 'نام تسک را بنویسید.',
  taskAdded: 'تسک افزوده شد.',
  taskAddFailed: 'خطا در افزودن تسک',
  // Rules
  rulesCount: (n) => fmt.number(n) + ' قانون؛ برای دیدن و حذف باز کنید',
  ruleRemove: 'حذف',
  ruleRemoveOf: (p) => 'حذف قانون ' + p,
  ruleRemoved: (p) => 'قانون «' + p + '» حذف شد.',
  ruleNeedsBoth: 'نام برنامه و دسته هر دو لازم\u200cاند.',
  ruleAdded: 'قانون افزوده شد؛ از بخش بعدی فعالیت\u200cها به کار می\u200cرود.',
  ruleAddFailed: 'خطا در افزودن قانون دسته\u200cبندی',
  // Tracking
  trackingOn: 'در حال ردیابی',
  trackingOff: 'ردیابی متوقف است',
  trackingPaused: (until) => 'توقف تا ' + until,
  trackingUnknown: 'وضعیت ردیابی نامعلوم',
  trackingMenu: 'کنترل ردیابی',
  stop: 'توقف ردیابی',
  start: 'شروع ردیابی',
  pause15: 'توقف ۱۵ دقیقه',
  pause60: 'توقف ۱ ساعت',
  pauseTomorrow: 'توقف تا فردا',
  // Settings
  pollBadNumber: 'یک عدد صحیح بزرگ\u200cتر از صفر (به ثانیه) وارد کنید.',
  pollSaved: (s) => 'ذخیره شد: هر ' + fmt.plainNumber(s) + ' ثانیه',
  startupOn: 'اوروانتا با ورود به سیستم اجرا می\u200cشود.',
  startupOff: 'اجرای خودکار خاموش شد.',
  startupFailed: 'خطا در تنظیم اجرای خودکار هنگام ورود به سیستم',
  keySaved: 'کلید ذخیره شد.',
  keyRemoved: 'کلید حذف شد.',
  keyNeeded: 'کلید را وارد کنید.',
  keySaveFailed: 'کلید ذخیره نشد؛ دسترسی به جاکلیدی سیستم ممکن نبود. کلید نوشته\u200cشده را نگه داشتیم تا دوباره امتحان کنید.',
  keyPresent: 'ذخیره شده',
  keyAbsent: 'تنظیم نشده',
  model: 'مدل: ',
  weekStartSaved: 'شروع هفته ذخیره شد.',
  colorSaved: (c) => 'رنگ «' + c + '» ذخیره شد.',
  colorReset: 'پیش\u200cفرض',
  colorOf: (c) => 'رنگ دسته ' + c,
  // Summary
  aiWriting: 'در حال نوشتن خلاصه… ممکن است چند ثانیه طول بکشد.',
  aiNoKey: 'کلید API تنظیم نشده است. آن را در بخش تنظیمات وارد کنید.',
  aiNoData: 'امروز هنوز فعالیتی ثبت نشده که خلاصه شود.',
  aiKnownErrors: { 'کلید API نامعتبره.': 'کلید API نامعتبر است.' },
  // Export
  exportPick: 'محل ذخیره را انتخاب کنید…',
  exportSaved: 'خروجی با موفقیت ذخیره شد',
  exportCancelled: 'ذخیره لغو شد.',
  exportEmpty: 'هنوز فعالیتی برای خروجی ثبت نشده است.',
  exportEmptyPeriod: 'در این بازه فعالیتی برای خروجی نیست.',
  exportFailed: 'خطا در خروجی گرفتن CSV',
  exportPeriod: 'خروجی همین بازه',
  exportAll: 'خروجی همه فعالیت\u200cها',
};

// Latin digits in a text from elsewhere (an HTTP status code) as Persian ones.
export const persianDigits = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);

// Short names for the programs people use most; others show as recorded.
export const PROGRAM_NAMES = {
  firefox: 'Firefox', 'firefox-esr': 'Firefox', chromium: 'Chromium', 'chromium-browser': 'Chromium',
  chrome: 'Google Chrome', 'google-chrome': 'Google Chrome', msedge: 'Microsoft Edge', brave: 'Brave',
  code: 'VS Code', codium: 'VSCodium', 'gnome-terminal-server': 'Terminal', xterm: 'XTerm', konsole: 'Konsole',
  nautilus: 'Files', dolphin: 'Dolphin', thunar: 'Thunar', explorer: 'File Explorer',
  telegram: 'Telegram', 'telegram-desktop': 'Telegram', slack: 'Slack', discord: 'Discord',
  soffice: 'LibreOffice', 'soffice.bin': 'LibreOffice', libreoffice: 'LibreOffice',
  winword: 'Word', excel: 'Excel', powerpnt: 'PowerPoint', outlook: 'Outlook',
  gimp: 'GIMP', inkscape: 'Inkscape', vlc: 'VLC', mpv: 'mpv', evince: 'Document Viewer', okular: 'Okular',
  thunderbird: 'Thunderbird', idea: 'IntelliJ IDEA', pycharm: 'PyCharm', emacs: 'Emacs', vim: 'Vim', gvim: 'Vim',
};

// Browser names that windows put at the end of their titles.
export const BROWSER_SUFFIXES = ['Mozilla Firefox', 'Firefox', 'Google Chrome', 'Chromium', 'Microsoft Edge', 'Brave', 'Opera', 'Vivaldi'];
