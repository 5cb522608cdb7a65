
function init() {
  return new FocusService();
}
