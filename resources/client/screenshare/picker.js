// The screen-share source picker: lists the displays and windows with their previews and hands
// the choice back to the web application's pending request ("id" of the query).
(function () {
  'use strict';
  const page = window.orvikPage;
  const requestId = parseInt(page.param('id', '0'), 10) || 0;
  let chosen = null;

  function choose(source, card) {
    const cards = document.querySelectorAll('.source');
    for (let i = 0; i < cards.length; i++) cards[i].classList.remove('selected');
    card.classList.add('selected');
    chosen = source;
    page.byId('share').disabled = false;
  }

  function show(sources) {
    const list = page.byId('sources');
    if (!list) return;
    list.textContent = '';
    (sources || []).forEach(function (source) {
      const card = document.createElement('div');
      card.className = 'source card';
      const preview = document.createElement('img');
      // Previews come only from the application's own host.
      if (/^http:\/\/orvik-client-media\//.test(source.preview)) preview.src = source.preview;
      card.appendChild(preview);
      card.appendChild(page.text('div', source.title || source.processName || source.id, 'title'));
      card.addEventListener('click', function () { choose(source, card); });
      list.appendChild(card);
    });
  }

  function finish(source) {
    if (typeof window.screenshareMediaSelected === 'function')
      window.screenshareMediaSelected(requestId, source ? source.id : '', source ? source.title : '',
                                      source ? source.type : '');
    window.close();
  }

  window.orvikPicker = { requestId: requestId, show: show };

  document.addEventListener('DOMContentLoaded', function () {
    page.applyTheme();
    const share = page.byId('share');
    const cancel = page.byId('cancel');
    if (share) share.addEventListener('click', function () { if (chosen) finish(chosen); });
    if (cancel) cancel.addEventListener('click', function () { finish(null); });
    if (typeof window.enumerateScreenshareMedia === 'function')
      window.enumerateScreenshareMedia(true, true, show);
  });
})();
