// The page's built-in objects, made in every frame's context before the page's scripts run.
// The function receives the native bridge and returns the hooks the renderer calls.
#pragma once

namespace cef_page {

// The script's own internalUrl, 'orvik-internal:', is a prefix of this URL. When the script is
// evaluated under this URL, where() skips its stack lines by that prefix, so a console message
// carries the page's source and line instead of the console wrapper's. Changing the scheme here
// needs the same change inside the script.
inline constexpr char kPagePreludeUrl[] = "orvik-internal:page";

// Evaluates to a function, not yet called; calling it with the bridge installs the globals and
// returns the hooks. Timer callbacks stay in the script's map and native code gets just an id,
// delay and repeat flag, so clearing a timer deletes the entry and a later fireTimer for that id
// does nothing. A one-shot entry is deleted before its callback runs. finishLoad sets
// 'interactive', fires DOMContentLoaded, then sets 'complete' and fires load. dispatchEvent works
// on a copy of the listeners, and one that throws is reported without stopping the rest. The text
// must not contain the raw string's closing delimiter.
inline constexpr char kPagePrelude[] = R"JS((function(native) {
  var g = globalThis;
  var internalUrl = 'orvik-internal:';
  var slice = Array.prototype.slice;
  function hidden(o, k, v) {
    Object.defineProperty(o, k, {value: v, writable: true, configurable: true, enumerable: false});
  }
  function report(e) {
    var name = '', message = String(e), url = '', line = 0, column = 0;
    if (e !== null && typeof e === 'object') {
      try {
        name = e.name === undefined ? '' : String(e.name);
        message = e.message === undefined ? String(e) : String(e.message);
        url = e.sourceURL ? String(e.sourceURL) : '';
        line = e.line | 0;
        column = e.column | 0;
      } catch (x) {}
    }
    native.uncaught(name, message, url, line, column);
  }
  function makeTarget(o) {
    var listeners = {};
    hidden(o, 'addEventListener', function(type, fn) {
      if (typeof fn !== 'function' && !(fn && typeof fn.handleEvent === 'function')) return;
      var l = listeners[type] || (listeners[type] = []);
      if (l.indexOf(fn) < 0) l.push(fn);
    });
    hidden(o, 'removeEventListener', function(type, fn) {
      var l = listeners[type];
      if (!l) return;
      var i = l.indexOf(fn);
      if (i >= 0) l.splice(i, 1);
    });
    hidden(o, 'dispatchEvent', function(ev) {
      var l = (listeners[ev.type] || []).slice();
      var h = o['on' + ev.type];
      if (typeof h === 'function') l.unshift(h);
      for (var i = 0; i < l.length; i++) {
        try {
          if (typeof l[i] === 'function') l[i].call(o, ev); else l[i].handleEvent(ev);
        } catch (e) { report(e); }
      }
      return !ev.defaultPrevented;
    });
  }
  function makeEvent(type, target) {
    return {type: type, target: target, currentTarget: target, defaultPrevented: false,
            preventDefault: function() { this.defaultPrevented = true; },
            stopPropagation: function() {}, stopImmediatePropagation: function() {}};
  }

  Object.defineProperty(g, 'window', {value: g, enumerable: true, configurable: false, writable: false});
  hidden(g, 'self', g);
  hidden(g, 'top', g);
  hidden(g, 'parent', g);
  hidden(g, 'opener', null);
  hidden(g, 'name', '');
  makeTarget(g);

  // console
  function where() {
    var lines = String((new Error()).stack || '').split('\n');
    for (var i = 0; i < lines.length; i++) {
      var l = lines[i];
      if (l.indexOf(internalUrl) >= 0 || l.indexOf('[native code]') >= 0) continue;
      var m = /@(.*):(\d+):(\d+)$/.exec(l);
      if (m) return [m[1], +m[2]];
    }
    return ['', 0];
  }
  function format(args) {
    var out = [];
    for (var i = 0; i < args.length; i++) {
      var a = args[i];
      if (typeof a === 'string') { out.push(a); continue; }
      if (a instanceof Error) { out.push(String(a)); continue; }
      if (typeof a === 'object' && a !== null) {
        try { var j = JSON.stringify(a); out.push(j === undefined ? String(a) : j); }
        catch (e) { out.push(String(a)); }
        continue;
      }
      out.push(String(a));
    }
    return out.join(' ');
  }
  var console = {};
  var levels = {debug: 1, log: 2, info: 2, warn: 3, error: 4, trace: 1};
  Object.keys(levels).forEach(function(k) {
    hidden(console, k, function() {
      var w = where();
      native.log(levels[k], format(slice.call(arguments)), w[0], w[1]);
    });
  });
  hidden(console, 'assert', function(condition) {
    if (condition) return;
    var w = where();
    native.log(4, 'Assertion failed: ' + format(slice.call(arguments, 1)), w[0], w[1]);
  });
  hidden(g, 'console', console);

  // location
  function parse(u) {
    var m = /^([a-zA-Z][a-zA-Z0-9+.\-]*:)(?:\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?$/.exec(u) || [];
    var host = m[2] || '';
    var at = host.lastIndexOf('@');
    if (at >= 0) host = host.slice(at + 1);
    var hm = /^(\[[^\]]*\]|[^:]*)(?::(\d*))?$/.exec(host) || [];
    return {protocol: m[1] || '', host: host, hostname: hm[1] || '', port: hm[2] || '',
            pathname: m[3] || (m[2] !== undefined ? '/' : ''),
            search: m[4] && m[4] !== '?' ? m[4] : '', hash: m[5] && m[5] !== '#' ? m[5] : ''};
  }
  var location = {};
  ['protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'].forEach(function(k) {
    Object.defineProperty(location, k, {get: function() { return parse(native.href())[k]; },
                                        enumerable: true});
  });
  Object.defineProperty(location, 'origin', {enumerable: true, get: function() {
    var p = parse(native.href());
    return p.host ? p.protocol + '//' + p.host : 'null';
  }});
  Object.defineProperty(location, 'href', {enumerable: true,
    get: function() { return native.href(); },
    set: function(v) { native.navigate(String(v)); }});
  hidden(location, 'assign', function(u) { native.navigate(String(u)); });
  hidden(location, 'replace', function(u) { native.navigate(String(u)); });
  hidden(location, 'reload', function() { native.navigate(native.href()); });
  hidden(location, 'toString', function() { return native.href(); });
  Object.defineProperty(g, 'location', {enumerable: true, configurable: false,
    get: function() { return location; },
    set: function(v) { native.navigate(String(v)); }});
  Object.defineProperty(g, 'origin', {enumerable: true, configurable: true,
    get: function() { return location.origin; }});

  // document
  function makeElement(tag) {
    var e = {tagName: String(tag).toUpperCase(), nodeName: String(tag).toUpperCase(), style: {},
             children: [], childNodes: [], attributes: {}, isContentEditable: false,
             textContent: '', innerHTML: '', value: ''};
    e.setAttribute = function(k, v) { e.attributes[k] = String(v); };
    e.getAttribute = function(k) { return k in e.attributes ? e.attributes[k] : null; };
    e.removeAttribute = function(k) { delete e.attributes[k]; };
    e.appendChild = function(c) { e.children.push(c); e.childNodes.push(c); return c; };
    e.removeChild = function(c) { var i = e.children.indexOf(c); if (i >= 0) e.children.splice(i, 1); return c; };
    e.focus = function() {
      if (document.activeElement === e) return;
      document.activeElement = e;
      var editable = e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' || e.isContentEditable === true ||
                     e.contentEditable === 'true';
      native.focus(e.tagName, editable);
    };
    e.blur = function() {
      if (document.activeElement !== e) return;
      document.activeElement = document.body;
      native.focus('', false);
    };
    e.querySelector = function() { return null; };
    e.querySelectorAll = function() { return []; };
    e.getBoundingClientRect = function() { return {x: 0, y: 0, left: 0, top: 0, width: 0, height: 0, right: 0, bottom: 0}; };
    makeTarget(e);
    return e;
  }
  var readyState = 'loading';
  var document = {};
  makeTarget(document);
  document.documentElement = makeElement('html');
  document.head = makeElement('head');
  document.body = makeElement('body');
  document.activeElement = document.body;
  Object.defineProperty(document, 'title', {enumerable: true, configurable: true,
    get: function() { return native.title(); },
    set: function(v) { native.setTitle(String(v)); }});
  Object.defineProperty(document, 'readyState', {enumerable: true, get: function() { return readyState; }});
  Object.defineProperty(document, 'URL', {enumerable: true, get: function() { return native.href(); }});
  Object.defineProperty(document, 'location', {enumerable: true,
    get: function() { return location; }, set: function(v) { native.navigate(String(v)); }});
  hidden(document, 'execCommand', function(command, showUI, value) {
    return native.execCommand(String(command), value === undefined ? '' : String(value));
  });
  hidden(document, 'hasFocus', function() { return true; });
  hidden(document, 'getElementById', function() { return null; });
  hidden(document, 'getElementsByTagName', function() { return []; });
  hidden(document, 'getElementsByClassName', function() { return []; });
  hidden(document, 'querySelector', function() { return null; });
  hidden(document, 'querySelectorAll', function() { return []; });
  hidden(document, 'createElement', makeElement);
  hidden(document, 'createTextNode', function(t) { return {nodeName: '#text', textContent: String(t)}; });
  Object.defineProperty(g, 'document', {value: document, enumerable: true, configurable: false, writable: false});

  // timers
  var timers = new Map();
  var nextTimer = 1;
  function addTimer(fn, delay, args, repeat) {
    var id = nextTimer++;
    if (typeof fn !== 'function') {
      var code = String(fn);
      fn = function() { (0, eval)(code); };
    }
    timers.set(id, {fn: fn, args: args, repeat: repeat});
    native.timer(id, Math.max(0, Number(delay) || 0), repeat);
    return id;
  }
  hidden(g, 'setTimeout', function(fn, delay) { return addTimer(fn, delay, slice.call(arguments, 2), false); });
  hidden(g, 'setInterval', function(fn, delay) { return addTimer(fn, delay, slice.call(arguments, 2), true); });
  hidden(g, 'clearTimeout', function(id) { timers.delete(id); });
  hidden(g, 'clearInterval', function(id) { timers.delete(id); });
  hidden(g, 'requestAnimationFrame', function(fn) { return addTimer(function() { fn(Date.now()); }, 16, [], false); });
  hidden(g, 'cancelAnimationFrame', function(id) { timers.delete(id); });
  if (typeof g.queueMicrotask !== 'function')
    hidden(g, 'queueMicrotask', function(fn) { Promise.resolve().then(fn); });

  // windows
  hidden(g, 'open', function(url, name, features) {
    native.open(url === undefined ? '' : String(url), name === undefined ? '' : String(name),
                features === undefined ? '' : String(features));
    return null;
  });
  hidden(g, 'close', function() { native.close(); });
  hidden(g, 'focus', function() {});
  hidden(g, 'blur', function() {});
  hidden(g, 'alert', function() {});
  hidden(g, 'confirm', function() { return false; });
  hidden(g, 'prompt', function() { return null; });
  var languages = native.languages().split(',').map(function(l) { return l.split(';')[0].trim(); });
  hidden(g, 'navigator', {userAgent: native.userAgent(), language: languages[0] || 'en-US',
                          languages: languages, onLine: true, platform: 'Win32'});
  var start = Date.now();
  if (typeof g.performance !== 'object')
    hidden(g, 'performance', {now: function() { return Date.now() - start; }, timeOrigin: start});
  var b64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  hidden(g, 'btoa', function(s) {
    s = String(s);
    var out = '';
    for (var i = 0; i < s.length; i += 3) {
      var a = s.charCodeAt(i), b = s.charCodeAt(i + 1), c = s.charCodeAt(i + 2);
      if (a > 255 || b > 255 || c > 255) throw new Error('The string contains characters outside of the Latin1 range.');
      var n = (a << 16) | ((b || 0) << 8) | (c || 0);
      out += b64[(n >> 18) & 63] + b64[(n >> 12) & 63] + (i + 1 < s.length ? b64[(n >> 6) & 63] : '=') +
             (i + 2 < s.length ? b64[n & 63] : '=');
    }
    return out;
  });
  hidden(g, 'atob', function(s) {
    s = String(s).replace(/[\s=]/g, '');
    var out = '', buf = 0, bits = 0;
    for (var i = 0; i < s.length; i++) {
      var v = b64.indexOf(s[i]);
      if (v < 0) throw new Error('The string to be decoded is not correctly encoded.');
      buf = (buf << 6) | v;
      bits += 6;
      if (bits >= 8) { bits -= 8; out += String.fromCharCode((buf >> bits) & 255); }
    }
    return out;
  });

  return {
    fireTimer: function(id) {
      var t = timers.get(id);
      if (!t) return;
      if (!t.repeat) timers.delete(id);
      t.fn.apply(g, t.args);
    },
    timerRepeats: function(id) { var t = timers.get(id); return !!(t && t.repeat); },
    finishLoad: function() {
      readyState = 'interactive';
      document.dispatchEvent(makeEvent('DOMContentLoaded', document));
      readyState = 'complete';
      g.dispatchEvent(makeEvent('load', g));
    }
  };
}))JS";

}  // namespace cef_page
