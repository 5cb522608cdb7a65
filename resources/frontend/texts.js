// Every fixed text of the page, in one place. Texts with a value in them are
// small functions; the rest are plain strings. Persian joins use U+200C.

import * as fmt from './format.js';

export const T = {
  uncategorised: 'دسته\u200cبندی\u200cنشده',
  none: '—',
  // Durations
  minutes: (m) => m + ' دقیقه',
  hours: (h) => h + ' ساعت',
  hoursAndMinutes: (h, m) => h + ' ساعت و ' + m + ' دقیقه',
  underAMinute: 'کمتر از یک دقیقه',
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
  previous: { day: 'روز قبل', week: 'هفتهٔ قبل', month: 'ماه قبل', range: 'بازهٔ قبل' },
  next: { day: 'روز بعد', week: 'هفتهٔ بعد', month: 'ماه بعد', range: 'بازهٔ بعد' },
  thisPeriod: { day: 'امروز', week: 'این هفته', month: 'این ماه', range: 'امروز' },
  today: 'امروز',
  rangeFrom: 'از',
  rangeTo: 'تا',
  rangeApply: 'نمایش بازه',
  rangeInvalid: 'تاریخ پایان نباید پیش از تاریخ شروع باشد و بازه نباید بیش از ده سال باشد.',
  periodTitle: { day: 'روز', week: 'هفته', month: 'ماه', range: 'بازه' },
  todayDate: (date) => 'امروز، ' + date,
  rangeTitle: (first, last, year) => first + ' تا ' + last + ' ' + year,
  // Summary
  totalPeriod: 'زمان ثبت\u200cشده در این بازه',
  totalToday: 'زمان ثبت\u200cشده\u0654 امروز',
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
  compareHead: { day: 'در برابر روز قبل', week: 'در برابر هفتهٔ قبل', month: 'در برابر ماه قبل', range: 'در برابر بازهٔ قبل' },
  compareSoFar: { day: 'تا این ساعت، در برابر همان ساعت دیروز', week: 'تا این ساعت، در برابر همین مدت از هفتهٔ قبل', month: 'تا این ساعت، در برابر همین مدت از ماه قبل', range: 'تا این ساعت، در برابر همین مدت پیش از آن' },
  compareWholeBefore: 'تا این ساعت، در برابر کل ماه قبل که روزهای کمتری داشت',
  compareColumns: ['دسته', 'این دوره', 'دورهٔ قبل', 'تغییر'],
  compareEmpty: 'در این دو دوره فعالیتی ثبت نشده است.',
  more: 'بیشتر',
  less: 'کمتر',
  newItem: 'تازه',
  unchanged: 'بی\u200cتغییر',
  // Timeline
  timelineHead: 'خط زمانی روز',
  timelineLabel: 'خط زمانی روز؛ با کلیدهای جهت بین فعالیت\u200cها جابه\u200cجا شوید',
  timelineEmpty: 'در این روز فعالیتی ثبت نشده است.',
  timelineBlock: (program, title, from, to) => program + (title ? ' — ' + title : '') + '، ' + from + ' تا ' + to,
  timelineTipTimes: (from, to) => from + ' تا ' + to + '، ',
  untitled: 'بی\u200cعنوان',
  // Programs
  programsHead: 'برنامه\u200cها و پنجره\u200cها',
  programsEmpty: 'در این بازه برنامه\u200cای ثبت نشده است.',
  otherPrograms: (n) => 'و ' + fmt.number(n) + ' برنامه دیگر',
  // Goals
  goalsHead: 'اهداف روزانه',
  goalsEmpty: 'هنوز هدفی تعیین نکرده\u200cاید.',
  goalKinds: { at_least: 'حداقل', at_most: 'حداکثر' },
  goalFigures: (done, target) => fmt.plainNumber(done) + ' از ' + fmt.plainNumber(target) + ' دقیقه',
  goalStates: { done: 'به هدف رسید', progress: '', within: 'در حد مجاز', over: 'از سقف گذشت' },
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
  goalSaveFailed: 'خطا در ذخیرهٔ هدف',
  // Streak
  streakCaption: (m) => 'روزهایی که دست\u200cکم ' + minutesText(m) + ' فعالیت داشته\u200cاند، تا امروز.',
  streakReached: (done, target) => 'رسید! ' + fmt.plainNumber(done) + ' از ' + fmt.plainNumber(target) + ' دقیقه',
  streakProgress: (done, target) => fmt.plainNumber(done) + ' از ' + fmt.plainNumber(target) + ' دقیقه',
  streakBadNumber: 'یک عدد صحیح بزرگ\u200cتر از صفر (به دقیقه) وارد کنید.',
  streakSaved: (m) => 'حداقل فعالیت روزانه ذخیره شد: ' + minutesText(m),
  streakRestToday: 'امروز روز استراحت است',
  restDaysSaved: 'روزهای استراحت ذخیره شد.',
  restDaysAll: 'همه\u0654 روزها روز استراحت\u200cاند؛ هیچ روزی شمرده نمی\u200cشود.',
  // Tasks
  tasksEmpty: 'کار انجام\u200cنشده\u200cای ندارید.',
  taskDone: 'انجام شد',
  taskDoneOf: (name) => 'انجام شد: ' + name,
  taskDoneToast: (name) => 'کار «' + name + '» انجام شد.',
  taskReopen: 'بازگرداندن',
  taskReopenOf: (name) => 'بازگرداندن «' + name + '» به کارهای باز',
  taskReopened: (name) => 'کار «' + name + '» به کارهای باز برگشت.',
  taskNeedsName: 'عنوان کار را بنویسید.',
  taskAdded: 'کار افزوده شد.',
  taskAddFailed: 'خطا در افزودن کار',
  // Rules
  rulesCount: (n) => fmt.number(n) + ' قانون؛ برای دیدن و حذف باز کنید',
  rulesOther: (n) => 'قانون\u200cهای برنامه\u200cهای سیستم\u200cعامل دیگر (' + fmt.plainNumber(n) + ')',
  ruleRemove: 'حذف',
  ruleRemoveOf: (p) => 'حذف قانون ' + p,
  ruleRemoved: (p) => 'قانون «' + p + '» حذف شد.',
  ruleNeedsBoth: 'نام برنامه و دسته هر دو لازم\u200cاند.',
  ruleAdded: 'قانون ذخیره شد و از این پس برای فعالیت\u200cهای تازه به کار می\u200cرود.',
  ruleReplaced: (program, before) => 'قانون «' + program + '» جایگزین قانون قبلی شد (دستهٔ پیشین: ' + before + ').',
  ruleAddFailed: 'خطا در افزودن قانون دسته\u200cبندی',
  // Title rules
  titleRuleUp: (n) => 'بالا بردن قانون ' + fmt.plainNumber(n),
  titleRuleDown: (n) => 'پایین بردن قانون ' + fmt.plainNumber(n),
  titleRuleEdit: 'ویرایش',
  titleRuleSaveEdit: (n) => 'ذخیرهٔ تغییر قانون ' + fmt.plainNumber(n),
  titleRuleAdd: 'افزودن قانون',
  titleRuleKinds: { regex: 'عبارت باقاعده', text: 'متن' },
  titleRuleOnly: (program) => 'فقط ' + program,
  titleRuleAllPrograms: 'همهٔ برنامه\u200cها',
  titleRuleNeedsBoth: 'الگو و دسته هر دو لازم\u200cاند.',
  titleRulesSaved: 'قانون\u200cهای عنوان ذخیره شدند؛ برای فعالیت\u200cهای گذشته، در بخش «اصلاح فعالیت\u200cهای ثبت\u200cشده» دکمهٔ «اعمال دوبارهٔ قانون\u200cها بر این بازه» را بزنید.',
  titleRulesSaveFailed: 'خطا در ذخیرهٔ قانون\u200cهای عنوان',
  previewHint: 'الگو را بنویسید تا فعالیت\u200cهای امروزِ مطابق با آن را ببینید.',
  previewMatches: (change) => 'امروز ' + change + ' با این الگو مطابقت دارد:',
  previewNone: 'امروز هیچ فعالیتی با این الگو مطابقت ندارد.',
  // Corrections
  changeSize: (segments, duration) => fmt.number(segments) + ' فعالیت (' + duration + ')',
  nothingFound: 'هیچ فعالیتی با این شرط پیدا نشد.',
  periodNeeded: 'ابتدا و پایان بازه را انتخاب کنید.',
  categoryPlaceholder: 'دسته',
  categoryOf: (program) => 'دستهٔ ' + program,
  newCategory: 'دستهٔ تازه',
  categoryNeeded: 'دسته را بنویسید.',
  applyToPeriod: 'اعمال بر فعالیت\u200cهای این بازه',
  alsoPast: ' فعالیت\u200cهای گذشتهٔ این بازه هم تغییر کند',
  assign: 'تعیین',
  ruleAssigned: (program, change) => 'قانون «' + program + '» افزوده شد' + (change ? '؛ ' + change + ' تغییر کرد.' : '.'),
  segmentSave: 'ثبت',
  segmentPageText: (from, to, total, duration) =>
    `فعالیت‌های ${fmt.number(from)} تا ${fmt.number(to)} از ${fmt.number(total)} (همهٔ بازه: ${duration})`,
  segmentRemove: 'حذف',
  segmentRemoveConfirm: 'حذف شود؟ برای تأیید دوباره کلیک کنید',
  segmentRecategorised: 'دستهٔ این فعالیت تغییر کرد.',
  segmentRemoved: 'فعالیت حذف شد؛ می\u200cتوانید آن را بازگردانید.',
  recategoriseFailed: 'خطا در اصلاح دستهٔ فعالیت\u200cها',
  deleteFailed: 'خطا در حذف فعالیت\u200cها',
  reapplyPreview: (change) => 'با قانون\u200cهای کنونی دستهٔ ' + change + ' تغییر می\u200cکند.',
  reapplyNothing: 'همهٔ فعالیت\u200cهای این بازه با قانون\u200cهای کنونی هم\u200cخوان\u200cاند.',
  reapplyConfirm: (change) => 'دستهٔ ' + change + ' تغییر می\u200cکند؛ برای تأیید دوباره کلیک کنید',
  reapplyRunning: 'در حال اعمال…',
  reapplyDone: (change) => 'دستهٔ ' + change + ' به\u200cروز شد.',
  reapplyFailed: 'خطا در اعمال دوبارهٔ قانون\u200cها',
  undoChange: (change) => 'بازگرداندن آخرین تغییر دسته (' + change + ')',
  undoChangeDone: (change) => 'دستهٔ ' + change + ' بازگردانده شد.',
  undoDelete: (change) => 'بازگرداندن آخرین حذف (' + change + ')',
  undoDeleteDone: (change) => change + ' بازگردانده شد.',
  undoFailed: 'خطا در بازگرداندن آخرین تغییر',
  deletePeriodConfirm: (change) => 'حذف ' + change + '؟ برای تأیید دوباره کلیک کنید',
  deletePeriodDone: (change) => change + ' حذف شد؛ می\u200cتوانید آن را بازگردانید.',
  matchNeeded: 'برنامه یا متن عنوان، و دسته را بنویسید.',
  matchConfirm: (change) => 'تغییر دستهٔ ' + change + '؟ برای تأیید دوباره کلیک کنید',
  matchDone: (change) => 'دستهٔ ' + change + ' تغییر کرد.',
  // Privacy
  privacySaved: 'تنظیمات حریم خصوصی ذخیره شد و از همین حالا اعمال می\u200cشود.',
  privacySaveFailed: 'خطا در ذخیرهٔ تنظیمات حریم خصوصی',
  // Tracking
  trackingOn: 'در حال ردیابی',
  trackingOff: 'ردیابی متوقف است',
  trackingPaused: (until) => 'متوقف تا ' + until,
  trackingPausedTillMorning: 'متوقف تا بامداد فردا',
  dayStartBad: 'ساعت را به شکل ۰۶:۳۰ بنویسید.',
  importReading: 'در حال خواندن فایل…',
  importWriting: 'در حال آوردن…',
  importSize: (change) => change,
  importDays: (first, last, days) => 'از ' + first + ' تا ' + last + ' (' + fmt.number(days) + ' روز)',
  importOverlap: (duration) => duration + ' از قبل ثبت شده است و دوباره افزوده نمی‌شود.',
  importAway: (duration) => duration + ' که ActivityWatch دور بودن از رایانه شمرده است کنار گذاشته می‌شود.',
  importUnruled: (count, names) => 'برنامه‌های بی‌قانون (' + fmt.number(count) + '، در «دسته‌بندی‌نشده»): ' + names,
  importNothing: 'چیزی برای آوردن نیست: همهٔ زمان این فایل از قبل ثبت شده است.',
  importDone: (change) => change + ' آورده شد.',
  undoImport: (change) => 'برگرداندن آخرین آوردن: ' + change,
  undoImportDone: (change) => change + ' برداشته شد.',
  alertsBadMinutes: 'زمان یادآوری استراحت را عددی از ۱ تا ۶۰۰ دقیقه بنویسید.',
  alertsBadTime: 'ساعت را به شکل ۱۸:۰۰ بنویسید.',
  alertsSummaryNeedsTime: 'برای خلاصهٔ روز ساعتی بنویسید.',
  alertsQuietNeedsBoth: 'برای ساعت‌های بی‌صدا هر دو ساعت آغاز و پایان را بنویسید، یا هر دو را خالی بگذارید.',
  alertsSaved: 'هشدارها ذخیره شد.',
  goalAlert: { at_most: 'هشدار سقف', at_least: 'هشدار هدف' },
  goalAlertOf: (kind, c) => (kind === 'at_most' ? 'هشدار رسیدن به سقف ' : 'هشدار برآورده شدن هدف ') + c,
  goalAlertChanged: (kind, on) => (kind === 'at_most' ? 'هشدار سقف‌ها ' : 'هشدار هدف‌ها ') + (on ? 'روشن شد.' : 'خاموش شد.'),
  dayStartSaved: (time) => 'ذخیره شد: توقف تا فردا در ساعت ' + time + ' پایان می\u200cیابد.',
  trackingUnknown: 'وضعیت ردیابی نامعلوم',
  trackingMenu: 'کنترل ردیابی',
  stop: 'توقف ردیابی',
  start: 'شروع ردیابی',
  pause15: 'توقف به مدت ۱۵ دقیقه',
  pause60: 'توقف به مدت یک ساعت',
  pauseTomorrow: 'توقف تا فردا',
  // Settings
  pollBadNumber: 'یک عدد صحیح بزرگ\u200cتر از صفر (به ثانیه) وارد کنید.',
  pollSaved: (s) => 'ذخیره شد: هر ' + fmt.plainNumber(s) + ' ثانیه',
  idleBadNumber: 'یک عدد صحیح بزرگ\u200cتر از صفر (به دقیقه) وارد کنید.',
  idleSaved: (m) => 'ذخیره شد: ' + fmt.plainNumber(m) + ' دقیقه',
  dataFolder: 'پوشهٔ داده\u200cها: ',
  otherDatabase: 'پایگاه دادهٔ دیگری هم کنار برنامه پیدا شد و دست\u200cنخورده ماند: ',
  otherDatabaseLeft: '. این برنامه فقط از پوشهٔ بالا می\u200cخواند و در آن می\u200cنویسد.',
  // Tracking problems
  problemsTitle: 'ثبت زمان کامل نیست',
  problemsUnknown: (why) => 'وضعیت ثبت زمان خوانده نشد. ' + why,
  settingsReset: 'بازنشانی تنظیمات به پیش\u200cفرض',
  settingsResetConfirm: 'فایل تنظیمات خراب با تنظیمات پیش\u200cفرض جایگزین شود؟ نسخهٔ خراب کنار آن نگه داشته می\u200cشود.',
  settingsResetDone: 'تنظیمات به پیش\u200cفرض برگشت.',
  settingsResetKept: (path) => 'تنظیمات به پیش\u200cفرض برگشت؛ نسخهٔ خراب: ' + path,
  startupOn: 'اوروانتا با ورود به سیستم اجرا می\u200cشود.',
  startupOff: 'اجرای خودکار هنگام ورود به سیستم خاموش شد.',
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
  colorOf: (c) => 'رنگ دستهٔ ' + c,
  // Summary
  aiWriting: 'در حال نوشتن خلاصه… ممکن است چند ثانیه طول بکشد.',
  aiNoKey: 'کلید API تنظیم نشده است. آن را در بخش تنظیمات وارد کنید.',
  aiNoData: 'امروز هنوز فعالیتی ثبت نشده که خلاصه شود.',
  aiKnownErrors: { 'کلید API نامعتبره.': 'کلید API نامعتبر است.' },
  aiPreviewEmpty: 'امروز هنوز فعالیتی ثبت نشده است؛ چیزی فرستاده نمی\u200cشود.',
  aiPreviewNoTasks: 'عنوان کارها فرستاده نمی\u200cشود.',
  aiPreviewWithTasks: 'جمع زمان هر دسته و عنوان کارهای باز فرستاده می\u200cشود.',
  // Export
  exportPick: 'محل ذخیره را انتخاب کنید…',
  exportSaved: 'خروجی با موفقیت ذخیره شد',
  exportCancelled: 'ذخیره لغو شد.',
  exportEmpty: 'هنوز فعالیتی برای خروجی ثبت نشده است.',
  exportEmptyPeriod: 'در این بازه فعالیتی برای خروجی نیست.',
  exportFailed: 'خطا در خروجی گرفتن CSV',
  exportPeriod: 'خروجی همین بازه',
  exportAll: 'خروجی همهٔ فعالیت\u200cها',
  // Sharing with other computers
  syncOn: 'همگام\u200cسازی روشن شد.',
  syncOnFirst: 'همگام\u200cسازی روشن شد. برای افزودن رایانه\u200cای دیگر، کد جفت\u200cسازی این رایانه را در آن بنویسید.',
  syncOff: 'همگام\u200cسازی خاموش شد. هیچ داده\u200cای از این رایانه پاک نشد.',
  syncOffAsk: 'همگام\u200cسازی خاموش شود؟ از این پس تغییرات این رایانه در پوشه نوشته نمی\u200cشود و تغییرات رایانه\u200cهای دیگر خوانده نمی\u200cشود. آنچه تا کنون فرستاده شده در رایانه\u200cهای دیگر می\u200cماند و از داده\u200cهای این رایانه، چه ثبت\u200cشده در همین\u200cجا و چه رسیده از رایانه\u200cهای دیگر، چیزی پاک نمی\u200cشود.',
  syncRunning: 'در حال همگام\u200cسازی…',
  syncDone: 'همگام\u200cسازی انجام شد.',
  syncStillGoing: 'همگام\u200cسازی در پس\u200cزمینه ادامه دارد؛ نتیجه\u200cاش به\u200cزودی همین\u200cجا دیده می\u200cشود.',
  syncStopped: 'همگام\u200cسازی اکنون انجام نمی\u200cشود؛ علت را در بخش «رایانه\u200cها» ببینید.',
  syncNotStarted: 'همگام\u200cسازی هنوز آغاز نشده است.',
  syncLastWrite: (when) => 'آخرین نوشتن در پوشه: ' + when,
  syncLastRead: (when) => 'آخرین خواندن از پوشه: ' + when,
  syncNever: 'هنوز نه',
  syncWaiting: (n) => (n > 0
    ? fmt.number(n) + ' تغییر این رایانه در انتظار نوشتن در پوشه است.'
    : 'همهٔ تغییرات این رایانه در پوشه نوشته شده است.'),
  syncTitlesOn: 'از این پس عنوان پنجره\u200cها هم فرستاده می\u200cشود.',
  syncTitlesOff: 'از این پس عنوان پنجره\u200cها فرستاده نمی\u200cشود.',
  syncTitlesOffShared: 'از این پس عنوان پنجره\u200cها فرستاده نمی\u200cشود؛ عنوان\u200cهایی که پیش\u200cتر فرستاده شده\u200cاند در رایانه\u200cهای دیگر می\u200cمانند.',
  syncNameSaved: 'نام این رایانه ذخیره شد؛ رایانه\u200cهای دیگر آن را پس از همگام\u200cسازی بعدی می\u200cبینند.',
  syncCopied: 'کد رونوشت شد.',
  syncCopyFailed: 'رونوشت خودکار ممکن نشد؛ کد انتخاب شده است، آن را خودتان رونوشت کنید.',
  syncClash: 'رایانهٔ دیگری با شناسهٔ همین رایانه در پوشه می\u200cنویسد؛ همگام\u200cسازی متوقف شد تا داده\u200cها درهم نشوند.',
  // Computers
  thisComputer: 'این رایانه',
  allComputers: 'همهٔ رایانه\u200cها',
  deviceLast: (when, ago) => 'آخرین تغییر: ' + when + ' (' + ago + ')',
  deviceNothingYet: 'هنوز تغییری از آن نرسیده است.',
  deviceSegments: (n) => fmt.number(n) + ' فعالیت',
  deviceProblems: 'پرونده\u200cهایی که خوانده نشد:',
  deviceViewFailed: (why) => 'نمایش رایانه\u200cها تغییر نکرد: ' + why,
  // Several computers in the reports
  countedOnce: 'زمانی که هم\u200cزمان روی چند رایانه گذشته، در جمع کل یک بار شمرده شده است؛ دسته\u200cها و برنامه\u200cها زمان هر رایانه را جدا می\u200cشمارند.',
  timelineOn: (name) => 'ثبت\u200cشده در رایانهٔ «' + name + '»',
  timelineFixThere: 'برای اصلاح، آن را در همان رایانه تغییر دهید',
  timelineLanes: (names) => 'هر ردیف یک رایانه است، از بالا: ' + names.join('، '),
  // Moments
  now: 'همین حالا',
  minutesAgo: (n) => fmt.number(n) + ' دقیقه پیش',
  hoursAgo: (n) => fmt.number(n) + ' ساعت پیش',
  daysAgo: (n) => fmt.number(n) + ' روز پیش',
  monthsAgo: (n) => fmt.number(n) + ' ماه پیش',
  yearsAgo: (n) => fmt.number(n) + ' سال پیش',
  atClock: (day, clock) => day + '، ساعت ' + clock,
  yesterday: 'دیروز',
};

// The reason a request failed, for a message line or a toast.
export const failText = (err) => T.requestFailed((err && err.message) || T.unknownError);

// "۲ ساعت و ۵ دقیقه", "۴۰ دقیقه", "۳ ساعت".
export function minutesText(totalMinutes) {
  const minutes = Math.max(0, Math.trunc(Number(totalMinutes) || 0));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return T.minutes(fmt.plainNumber(m));
  if (m === 0) return T.hours(fmt.plainNumber(h));
  return T.hoursAndMinutes(fmt.plainNumber(h), fmt.plainNumber(m));
}

// Seconds as hours and minutes; a few seconds are not shown as zero minutes.
export function durationText(seconds) {
  const s = Math.max(0, Number(seconds) || 0);
  if (s > 0 && s < 30) return T.underAMinute;
  return minutesText(fmt.roundHalfEven(s / 60));
}

// How long ago a moment was, as people say it: "۵ دقیقه پیش", "۲ روز پیش".
// A moment ahead of `now` (another computer's clock running fast) is "now".
export function agoText(date, now = new Date()) {
  const seconds = Math.max(0, (now - date) / 1000);
  if (seconds < 60) return T.now;
  if (seconds < 3600) return T.minutesAgo(Math.floor(seconds / 60));
  if (seconds < 86400) return T.hoursAgo(Math.floor(seconds / 3600));
  const days = Math.floor(seconds / 86400);
  if (days < 30) return T.daysAgo(days);
  if (days < 365) return T.monthsAgo(Math.floor(days / 30));
  return T.yearsAgo(Math.floor(days / 365));
}

// A local timestamp as its Solar Hijri day and clock: "امروز، ساعت ۰۹:۴۰",
// "دیروز، ساعت ۲۳:۱۰", "۲۴ آذر ۱۴۰۵، ساعت ۱۰:۰۰".
export function whenText(date, now = new Date()) {
  const day = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const back = Math.round((day(now) - day(date)) / 86400000);
  const name = back === 0 ? T.today : back === 1 ? T.yesterday : fmt.dayMonthYearText(date);
  return T.atClock(name, fmt.clockText(date));
}

// Latin digits in a text from elsewhere (an HTTP status code) as Persian ones.
export const persianDigits = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);

// Names people know programs by, shown beside the recorded name in the rules
// and corrections; keyed by process name without ".exe".
export const FRIENDLY_NAMES = {
  firefox: 'Firefox', 'firefox-esr': 'Firefox ESR', chromium: 'Chromium', chrome: 'Google Chrome',
  'google-chrome': 'Google Chrome', msedge: 'Microsoft Edge', brave: 'Brave', opera: 'Opera',
  'vivaldi-bin': 'Vivaldi', vivaldi: 'Vivaldi', epiphany: 'GNOME Web', librewolf: 'LibreWolf',
  code: 'Visual Studio Code', 'code-oss': 'Code - OSS', codium: 'VSCodium', cursor: 'Cursor',
  devenv: 'Visual Studio', idea64: 'IntelliJ IDEA', pycharm64: 'PyCharm', webstorm64: 'WebStorm',
  clion64: 'CLion', rider64: 'Rider', goland64: 'GoLand', 'android-studio': 'Android Studio',
  studio64: 'Android Studio', sublime_text: 'Sublime Text', 'notepad++': 'Notepad++', gedit: 'ویرایشگر متن گنوم',
  'gnome-terminal-server': 'ترمینال گنوم', konsole: 'Konsole', xterm: 'XTerm', windowsterminal: 'Windows Terminal',
  cmd: 'خط فرمان ویندوز', powershell: 'PowerShell', pwsh: 'PowerShell', 'telegram-desktop': 'Telegram',
  telegram: 'Telegram', slack: 'Slack', discord: 'Discord', teams: 'Microsoft Teams', 'ms-teams': 'Microsoft Teams',
  zoom: 'Zoom', skype: 'Skype', thunderbird: 'Thunderbird', outlook: 'Outlook', evolution: 'Evolution',
  'soffice.bin': 'LibreOffice', soffice: 'LibreOffice', winword: 'Word', excel: 'Excel', powerpnt: 'PowerPoint',
  onenote: 'OneNote', obsidian: 'Obsidian', notion: 'Notion', evince: 'نمایشگر اسناد', okular: 'Okular',
  acrord32: 'Adobe Acrobat Reader', gimp: 'GIMP', inkscape: 'Inkscape', blender: 'Blender', figma: 'Figma',
  photoshop: 'Photoshop', vlc: 'VLC', mpv: 'mpv', spotify: 'Spotify', steam: 'Steam',
  nautilus: 'فایل\u200cها (Nautilus)', explorer: 'File Explorer', dolphin: 'Dolphin', keepassxc: 'KeePassXC',
  'chromium-browser': 'Chromium', libreoffice: 'LibreOffice', thunar: 'Thunar', idea: 'IntelliJ IDEA',
  pycharm: 'PyCharm', emacs: 'Emacs', vim: 'Vim', gvim: 'Vim',
};

// One table of program names for every card: the periods' cards and the
// rules and corrections show a program by the same name.
export const PROGRAM_NAMES = FRIENDLY_NAMES;

// Browser names that windows put at the end of their titles.
export const BROWSER_SUFFIXES = ['Mozilla Firefox', 'Firefox', 'Google Chrome', 'Chromium', 'Microsoft Edge', 'Brave', 'Opera', 'Vivaldi'];
