// The mini remote: sends control messages to the web application and shows its speaker notes.
(function () {
  'use strict';
  const page = window.orvikPage;
  const state = { properties: {}, notesOpen: false, fontSize: 14 };
  let pendingNotes = 0;

  function send(action) {
    if (typeof window.sendOrvikControlMessage === 'function')
      window.sendOrvikControlMessage(JSON.stringify({ action: action }));
  }

  // The browser process feeds property changes and answers through these two functions.
  window.updateProperties = function (properties) {
    Object.assign(state.properties, properties || {});
  };
  window.onNativeResponse = function (id, result) {
    const notes = page.byId('speaker-notes');
    if (notes && result && typeof result.notes === 'string') notes.textContent = result.notes;
  };

  document.addEventListener('DOMContentLoaded', function () {
    page.applyTheme();
    const bind = function (id, fn) {
      const element = page.byId(id);
      if (element) element.addEventListener('click', fn);
    };
    bind('previous', function () { send('previous'); });
    bind('next', function () { send('next'); });
    bind('notes', function () {
      state.notesOpen = !state.notesOpen;
      const notes = page.byId('speaker-notes');
      if (notes) notes.hidden = !state.notesOpen;
      if (state.notesOpen && typeof window.getSpeakerNotes === 'function')
        window.getSpeakerNotes(String(++pendingNotes));
      if (typeof window.miniRemoteSaveState === 'function') window.miniRemoteSaveState(state.fontSize, state.notesOpen);
    });
    if (typeof window.setMinimumMiniRemoteSize === 'function') window.setMinimumMiniRemoteSize(550, 278);
    if (typeof window.miniRemoteOpen === 'function') window.miniRemoteOpen();
  });
  window.addEventListener('beforeunload', function () {
    if (typeof window.miniRemoteClosed === 'function') window.miniRemoteClosed();
  });
})();
