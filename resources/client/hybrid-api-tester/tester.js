// The page-API tester: lists which window functions and gHybrid members this page got, and
// calls a few of them.
(function () {
  'use strict';
  const page = window.orvikPage;
  const functions = ['getScreenshareMedia', 'enumerateScreenshareMedia', 'screenshareMediaSelected',
    'sendOrvikControlMessage', 'miniRemoteClosed', 'miniRemoteOpen', 'miniRemoteSaveState', 'getSpeakerNotes',
    'setSpeakerNotes', 'setMinimumMiniRemoteSize', 'adjustHeight', 'notifyToggleBroadcastMode',
    'orvik_initialized', 'orvik_nativeCallback', 'orvik_propertyChanged', 'orvik_showRemote',
    'orvik_isStageRendering', 'resizeTo', 'setMinimumSize', 'streamDeckPromptAskChanged'];

  function report() {
    const present = functions.filter(function (name) { return typeof window[name] === 'function'; });
    return { functions: present.length, total: functions.length, hybrid: typeof window.gHybrid === 'object' };
  }

  function print(value) {
    const output = page.byId('output');
    if (output) output.textContent = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
  }

  window.orvikApiTester = { report: report };

  document.addEventListener('DOMContentLoaded', function () {
    page.applyTheme();
    const r = report();
    const summary = page.byId('summary');
    if (summary)
      summary.textContent = r.functions + ' of ' + r.total + ' window functions, gHybrid ' + (r.hybrid ? 'present' : 'absent');
    const enumerate = page.byId('enumerate');
    if (enumerate)
      enumerate.addEventListener('click', function () {
        if (typeof window.enumerateScreenshareMedia === 'function') window.enumerateScreenshareMedia(true, true, print);
      });
    const properties = page.byId('properties');
    if (properties) properties.addEventListener('click', function () { print(window.gHybrid || 'gHybrid is absent'); });
  });
})();
