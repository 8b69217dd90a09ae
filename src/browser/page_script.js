// Runs at the start of every main-frame document of the browsing view, before
// the page's own scripts. Native code calls the three functions below with a
// nonce; each answers through browse_report with that nonce, fire-and-forget.
(function () {
  'use strict';
  var report = function (payload) {
    try {
      var bridge = window.__ORVANE__;
      var sent = bridge && bridge.invoke('browse_report', { payload: payload });
      if (sent && typeof sent.catch === 'function') sent.catch(function () {});
    } catch (e) {}
  };

  window.__pimEls = [];

  window.__pimReport = function (nonce) {
    try {
      var t = (document.body && document.body.innerText) || '';
      if (t.length > 20000) t = t.slice(0, 20000);
      report({ nonce: nonce, kind: 'text', url: location.href, title: document.title || '', text: t });
    } catch (e) {}
  };

  // Elements are known by namespace and local name, never by the case of
  // their tag name: XHTML documents name theirs in lower case.
  var HTML = 'http://www.w3.org/1999/xhtml';
  var tagOf = function (el) { return String(el.localName).toLowerCase(); };
  // A password field: an HTML input of that type, or any element, of any
  // vocabulary, whose type attribute says password in any case.
  var isSecret = function (el) {
    if (el.namespaceURI === HTML && el.localName === 'input' && String(el.type).toLowerCase() === 'password') {
      return true;
    }
    return String(el.getAttribute('type') || '').trim().toLowerCase() === 'password';
  };

  // The first non-empty of: rendered text, value (never a password's),
  // aria-label, placeholder, name. Chosen before trimming.
  var labelOf = function (el) {
    var v = el.innerText || (!isSecret(el) && el.value) || el.getAttribute('aria-label') ||
      el.getAttribute('placeholder') || el.name || '';
    return String(v).trim().slice(0, 80);
  };

  var actionable = function () {
    var found = document.querySelectorAll('a[href], button, input:not([type=hidden]), textarea, select, ' +
      '[role=button], [contenteditable=true]');
    var kept = [];
    for (var i = 0; i < found.length && kept.length < 200; i++) {
      var el = found[i];
      var box = el.getBoundingClientRect();
      var style = getComputedStyle(el);
      if (box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none') kept.push(el);
    }
    window.__pimEls = kept;
    return kept.map(function (el, i) {
      var tag = tagOf(el);
      return {
        ref: i,
        tag: tag,
        type: el.getAttribute('type') || tag,
        label: labelOf(el),
        name: (typeof el.name === 'string' && el.name) || el.id || ''
      };
    });
  };

  window.__pimElements = function (nonce) {
    try {
      report({ nonce: nonce, kind: 'elements', elements: actionable() });
    } catch (e) {
      report({ nonce: nonce, kind: 'elements', elements: [], error: String(e) });
    }
  };

  window.__pimAct = function (nonce, ref, type, value) {
    try {
      var el = window.__pimEls[ref];
      if (!el) {
        report({ nonce: nonce, kind: 'act', ok: false, error: 'element not found (re-scan)' });
        return;
      }
      if (type === 'fill') {
        el.focus();
        el.value = value == null ? '' : String(value);
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
      } else if (type === 'click') {
        el.click();
      } else if (type === 'submit') {
        var form = el.form;
        if (form) {
          if (typeof form.requestSubmit === 'function') form.requestSubmit(); else form.submit();
        } else {
          el.click();
        }
      } else {
        report({ nonce: nonce, kind: 'act', ok: false, error: 'unknown action' });
        return;
      }
      report({ nonce: nonce, kind: 'act', ok: true, ref: ref, type: type });
    } catch (e) {
      report({ nonce: nonce, kind: 'act', ok: false, error: String(e) });
    }
  };
})();
