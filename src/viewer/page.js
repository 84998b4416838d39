(function () {
  'use strict';
  // Rows drawn at a time; a list holds every row and the filter searches all.
  var STEP = 1000;
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var pages = data.pages;
  var origin = data.origin.toLowerCase();
  // With a baseline, the links new since are marked on their rows.
  var baseline = data['new'] !== null;
  if (baseline) data['new'].forEach(function (i) { data.broken[i].fresh = true; });
  function fresh(r) { return r.fresh === true; }
  var filterBox = document.getElementById('filter');

  var REASONS = {
    100: 'Continue', 101: 'Switching Protocols', 300: 'Multiple Choices',
    301: 'Moved Permanently', 302: 'Found', 303: 'See Other', 304: 'Not Modified',
    307: 'Temporary Redirect', 308: 'Permanent Redirect', 400: 'Bad Request',
    401: 'Unauthorized', 402: 'Payment Required', 403: 'Forbidden', 404: 'Not Found',
    405: 'Method Not Allowed', 406: 'Not Acceptable', 407: 'Proxy Authentication Required',
    408: 'Request Timeout', 409: 'Conflict', 410: 'Gone', 411: 'Length Required',
    412: 'Precondition Failed', 413: 'Content Too Large', 414: 'URI Too Long',
    415: 'Unsupported Media Type', 416: 'Range Not Satisfiable', 418: "I'm a teapot",
    421: 'Misdirected Request', 422: 'Unprocessable Content', 425: 'Too Early',
    426: 'Upgrade Required', 428: 'Precondition Required', 429: 'Too Many Requests',
    431: 'Request Header Fields Too Large', 451: 'Unavailable For Legal Reasons',
    500: 'Internal Server Error', 501: 'Not Implemented', 502: 'Bad Gateway',
    503: 'Service Unavailable', 504: 'Gateway Timeout', 505: 'HTTP Version Not Supported',
    507: 'Insufficient Storage', 508: 'Loop Detected', 511: 'Network Authentication Required'
  };

  var CLASSES = { broken: 'Broken', refused: 'Refused or rate-limited', unverified: 'Unverified' };
  var TEMPLATE = 'On every page (template)';

  function count(n) { return n.toLocaleString('en-US'); }
  function compare(a, b) { return a < b ? -1 : a > b ? 1 : 0; }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // A URL on the target's origin reads as its path; `whole` keeps it as
  // written, where the spelling itself is the point.
  function shown(url) {
    if (!origin || url.slice(0, origin.length).toLowerCase() !== origin) return url;
    var rest = url.slice(origin.length);
    return rest === '' ? '/' : rest.charAt(0) === '/' ? rest : url;
  }

  // Only http and https URLs become links; any other text stays text.
  function urlNode(url, whole) {
    var text = whole ? url : shown(url);
    if (/^https?:\/\//i.test(url)) {
      var a = el('a', 'url', text);
      a.href = url;
      a.rel = 'noreferrer noopener';
      return a;
    }
    return el('span', 'url', text);
  }

  function statusClass(code) {
    if (code === 0) return 's0';
    if (code >= 200 && code < 600) return 's' + Math.floor(code / 100);
    return 'sx';
  }
  function statusName(code) {
    if (code === 0) return 'No response';
    return REASONS[code] ? code + ' ' + REASONS[code] : String(code);
  }
  // Error statuses in order, no response last.
  function statusOrder(code) { return code === 0 ? Infinity : code; }
  function badge(code) {
    return el('span', 'code ' + statusClass(code), code === 0 ? 'No response' : String(code));
  }
  // What went wrong in a few words; the whole text stays for the filter.
  function cause(r) { return r[0] === 0 ? data.causes[r[6]] : r[2]; }
  var CLASS_ORDER = { broken: 0, refused: 1, unverified: 2 };
  // Of a page's links, those of class broken: on this site, and on any.
  function tallyBroken(r) {
    if (r.own === undefined) {
      r.own = 0;
      r.all = 0;
      r[1].forEach(function (i) {
        var b = data.broken[i];
        if (b[4] !== 'broken') return;
        r.all++;
        if (b[5]) r.own++;
      });
    }
  }
  function ownBroken(r) { tallyBroken(r); return r.own; }
  function allBroken(r) { tallyBroken(r); return r.all; }
  function newMark() { return el('span', 'new', 'New'); }

  function urlCell(url) {
    var td = el('td');
    td.appendChild(urlNode(url));
    return td;
  }
  function urlsCell(urls) {
    var td = el('td');
    var ul = el('ul', 'sources');
    urls.forEach(function (u) { ul.appendChild(el('li')).appendChild(urlNode(u, true)); });
    td.appendChild(ul);
    return td;
  }

  // The pages that carry a link: the first few, and the rest behind a toggle
  // that draws them when opened.
  function sourcesCell(indices) {
    var td = el('td');
    if (indices.length === 0) {
      td.appendChild(el('span', 'nomatch', 'no page (the start URL)'));
      return td;
    }
    var FIRST = 3;
    var ul = el('ul', 'sources');
    indices.slice(0, FIRST).forEach(function (i) { ul.appendChild(el('li')).appendChild(urlNode(pages[i])); });
    td.appendChild(ul);
    if (indices.length > FIRST) {
      var details = el('details');
      var rest = indices.length - FIRST;
      details.appendChild(el('summary', '', count(rest) + (rest === 1 ? ' more page' : ' more pages')));
      // Kept on the element, so that printing can draw it too.
      details.fill = function () {
        if (details.childNodes.length > 1) return;
        var more = el('ul', 'sources');
        indices.slice(FIRST).forEach(function (i) { more.appendChild(el('li')).appendChild(urlNode(pages[i])); });
        details.appendChild(more);
      };
      details.addEventListener('toggle', function () {
        if (details.open) details.fill();
      });
      td.appendChild(details);
    }
    return td;
  }

  var kinds = {
    'broken': {
      sorts: {
        status: function (a, b) { return statusOrder(a[0]) - statusOrder(b[0]) || compare(a[1], b[1]); },
        url: function (a, b) { return compare(a[1], b[1]); },
        sources: function (a, b) { return a[3].length - b[3].length || compare(a[1], b[1]); }
      },
      text: function (r) {
        return statusName(r[0]) + '\n' + CLASSES[r[4]] + '\n' + r[1] + '\n' + r[2] + '\n' + cause(r) + '\n' + r[3].map(function (i) { return pages[i]; }).join('\n');
      },
      group: function (r) { return r[0]; },
      groupName: statusName,
      // The chips: one of each row may be picked, and a row shows when it
      // has every pick.
      facets: [
        { name: 'Status', key: function (r) { return r[0]; }, label: statusName,
          order: function (a, b) { return statusOrder(a) - statusOrder(b); } },
        { name: 'Class', key: function (r) { return r[4]; }, label: function (k) { return CLASSES[k]; },
          order: function (a, b) { return CLASS_ORDER[a] - CLASS_ORDER[b]; } },
        { name: 'Site', key: function (r) { return r[5]; },
          label: function (k) { return k ? 'This site' : 'Other sites'; },
          order: function (a, b) { return b - a; } }
      ],
      row: function (r) {
        var tr = el('tr');
        var status = el('td');
        status.appendChild(badge(r[0]));
        if (fresh(r)) status.appendChild(newMark());
        status.appendChild(el('span', 'klass ' + r[4], CLASSES[r[4]] + (r[5] ? '' : ' \u00b7 other site')));
        tr.appendChild(status);
        var url = urlCell(r[1]);
        var why = cause(r);
        if (why) url.appendChild(el('span', 'err', why));
        tr.appendChild(url);
        tr.appendChild(sourcesCell(r[3]));
        return tr;
      }
    },
    'by-page': {
      // The template's row (page -1) stays first in either order.
      // The data's own order is the first: this site's broken links, then
      // any site's, then all.
      sorts: {
        links: function (a, b) {
          return (b[0] < 0) - (a[0] < 0) || ownBroken(b) - ownBroken(a) || allBroken(b) - allBroken(a) ||
            b[1].length - a[1].length || compare(pages[a[0]], pages[b[0]]);
        },
        page: function (a, b) { return (b[0] < 0) - (a[0] < 0) || compare(pages[a[0]], pages[b[0]]); }
      },
      text: function (r) {
        return (r[0] < 0 ? TEMPLATE : pages[r[0]]) + '\n' + r[1].map(function (i) { return data.broken[i][1]; }).join('\n');
      },
      row: function (r) {
        var tr = el('tr');
        var template = r[0] < 0;
        if (template) {
          var what = tr.appendChild(el('td', 'template'));
          what.appendChild(el('b', '', TEMPLATE));
          what.appendChild(el('span', 'err', 'more than half of the pages link to these; fix them once'));
        } else {
          tr.appendChild(urlCell(pages[r[0]]));
        }
        var td = el('td');
        var ul = el('ul', 'sources');
        r[1].forEach(function (i) {
          var b = data.broken[i];
          var li = ul.appendChild(el('li'));
          li.appendChild(badge(b[0]));
          li.appendChild(document.createTextNode(' '));
          li.appendChild(urlNode(b[1]));
          if (fresh(b)) li.appendChild(newMark());
          if (template) li.appendChild(el('span', 'n', 'on ' + count(b[3].length) + (b[3].length === 1 ? ' page' : ' pages')));
        });
        td.appendChild(ul);
        tr.appendChild(td);
        return tr;
      }
    },
    'error-pages': {
      sorts: {
        status: function (a, b) { return a[0] - b[0] || compare(a[1], b[1]); },
        url: function (a, b) { return compare(a[1], b[1]); },
        list: function (a, b) { return compare(a[2], b[2]) || compare(a[1], b[1]); }
      },
      text: function (r) { return statusName(r[0]) + '\n' + r[1] + '\n' + r[2]; },
      row: function (r) {
        var tr = el('tr');
        var status = el('td');
        status.appendChild(badge(r[0]));
        tr.appendChild(status);
        tr.appendChild(urlCell(r[1]));
        tr.appendChild(el('td', '', r[2]));
        return tr;
      }
    },
    'crawl-errors': {
      sorts: {
        url: function (a, b) { return compare(a[0], b[0]); },
        error: function (a, b) { return compare(a[1], b[1]) || compare(a[0], b[0]); }
      },
      text: function (r) { return r[0] + '\n' + r[1]; },
      row: function (r) {
        var tr = el('tr');
        tr.appendChild(urlCell(r[0]));
        tr.appendChild(el('td', '', r[1]));
        return tr;
      }
    },
    'two-ways': {
      sorts: {
        crawled: function (a, b) { return compare(a[0][0], b[0][0]); },
        sitemap: function (a, b) { return compare(a[1][0], b[1][0]) || compare(a[0][0], b[0][0]); },
        how: function (a, b) { return compare(a[2], b[2]) || compare(a[0][0], b[0][0]); }
      },
      text: function (r) { return r[0].join('\n') + '\n' + r[1].join('\n') + '\n' + r[2]; },
      row: function (r) {
        var tr = el('tr');
        tr.appendChild(urlsCell(r[0]));
        tr.appendChild(urlsCell(r[1]));
        tr.appendChild(el('td', '', r[2]));
        return tr;
      }
    },
    'missing': {
      sorts: { url: compare },
      text: function (r) { return r; },
      row: function (r) { var tr = el('tr'); tr.appendChild(urlCell(r)); return tr; }
    },
    'not-crawled': {
      sorts: { url: compare },
      text: function (r) { return r; },
      row: function (r) { var tr = el('tr'); tr.appendChild(urlCell(r)); return tr; }
    }
  };

  // A list keeps its rows as the data has them and works on their indices:
  // the current order, and the matches of the filter in that order.
  function List(name, kind, rows) {
    var self = this;
    this.kind = kind;
    this.rows = rows;
    this.order = null;  // null: the data's own order, sorted by the first column
    this.sortKey = Object.keys(kind.sorts)[0];
    this.descending = false;
    this.needle = '';
    this.limit = STEP;
    this.haystacks = null;
    this.section = document.getElementById(name);
    this.table = this.section.querySelector('table');
    this.body = this.table.tBodies[0];
    this.more = this.section.querySelector('.more');
    this.badge = this.section.querySelector('.count');
    this.headers = this.table.tHead.rows[0].cells;
    this.labels = Array.prototype.map.call(this.headers, function (th) { return th.textContent; });
    Array.prototype.forEach.call(this.headers, function (th) {
      var button = th.querySelector('button');
      button.addEventListener('click', function () { self.sortBy(button.getAttribute('data-sort')); });
    });
    this.markSort();
    this.facets = (kind.facets || []).map(function (def) {
      return { def: def, picked: null, chips: [] };
    });
    this.drawFacets();
  }

  List.prototype.markSort = function () {
    var self = this;
    Array.prototype.forEach.call(this.headers, function (th) {
      var key = th.querySelector('button').getAttribute('data-sort');
      th.setAttribute('aria-sort', key !== self.sortKey ? 'none' : self.descending ? 'descending' : 'ascending');
    });
  };

  List.prototype.sortBy = function (key) {
    if (!this.kind.sorts[key]) return;
    this.descending = key === this.sortKey ? !this.descending : false;
    this.sortKey = key;
    var by = this.kind.sorts[key];
    var sign = this.descending ? -1 : 1;
    var rows = this.rows;
    var order = new Array(rows.length);
    for (var i = 0; i < rows.length; i++) order[i] = i;
    this.order = order.sort(function (a, b) { return sign * by(rows[a], rows[b]) || a - b; });
    this.markSort();
    this.limit = STEP;
    this.apply(this.needle);
  };

  // The chips of each facet that has two keys or more: "All" and one a key,
  // each with the number of rows it would show.
  List.prototype.drawFacets = function () {
    var self = this;
    var box = this.section.querySelector('.groups');
    if (!box) return;
    this.facets.forEach(function (facet) {
      var keys = new Map();
      self.rows.forEach(function (r) { keys.set(facet.def.key(r), true); });
      if (keys.size < 2) return;
      var group = box.appendChild(el('div', 'facet'));
      group.setAttribute('role', 'group');
      group.setAttribute('aria-label', facet.def.name);
      function chip(key) {
        var b = el('button');
        b.type = 'button';
        b.key = key;
        b.addEventListener('click', function () { self.pick(facet.def.name, key); });
        facet.chips.push(b);
        group.appendChild(b);
      }
      chip(null);
      Array.from(keys.keys()).sort(facet.def.order).forEach(chip);
    });
    box.hidden = box.childNodes.length === 0;
  };

  // Picks a facet's key (null: all), leaving the other facets as they are.
  List.prototype.pick = function (name, key) {
    this.facets.forEach(function (facet) { if (facet.def.name === name) facet.picked = key; });
    this.limit = STEP;
    this.apply(this.needle);
  };

  // Sets every facet at once: `picks` maps facet names to keys; the facets
  // it leaves out show all.
  List.prototype.pickAll = function (picks) {
    this.facets.forEach(function (facet) {
      facet.picked = Object.prototype.hasOwnProperty.call(picks, facet.def.name) ? picks[facet.def.name] : null;
    });
    this.limit = STEP;
    this.apply(this.needle);
  };

  List.prototype.apply = function (needle) {
    this.needle = needle;
    var kind = this.kind;
    var rows = this.rows;
    var n = rows.length;
    if (needle && !this.haystacks) {
      this.haystacks = new Array(n);
      for (var k = 0; k < n; k++) this.haystacks[k] = kind.text(rows[k]).toLowerCase();
    }
    var hay = this.haystacks;
    var facets = this.facets;
    var picking = facets.some(function (f) { return f.picked !== null; });
    if (!needle && !picking && facets.length === 0) {
      this.matches = this.order;
      this.draw();
      return;
    }
    // A chip counts the rows that match the filter and every other facet's
    // pick, so that it says what picking it would show.
    var tallies = facets.map(function () { return new Map(); });
    var alls = facets.map(function () { return 0; });
    var matches = [];
    for (var j = 0; j < n; j++) {
      var i = this.order ? this.order[j] : j;
      if (needle && hay[i].indexOf(needle) < 0) continue;
      var r = rows[i];
      var missed = -1, misses = 0;
      for (var f = 0; f < facets.length; f++) {
        if (facets[f].picked !== null && facets[f].def.key(r) !== facets[f].picked) {
          missed = f;
          misses++;
        }
      }
      if (misses === 0) matches.push(i);
      for (var g = 0; g < facets.length; g++) {
        if (misses === 0 || (misses === 1 && missed === g)) {
          var key = facets[g].def.key(r);
          tallies[g].set(key, (tallies[g].get(key) || 0) + 1);
          alls[g]++;
        }
      }
    }
    facets.forEach(function (facet, f) {
      facet.chips.forEach(function (b) {
        var label = b.key === null ? 'All' : facet.def.label(b.key);
        b.textContent = label + ' \u00b7 ' + count(b.key === null ? alls[f] : tallies[f].get(b.key) || 0);
        b.setAttribute('aria-pressed', b.key === facet.picked ? 'true' : 'false');
      });
    });
    this.matches = !needle && !picking ? this.order : matches;
    this.draw();
  };

  List.prototype.draw = function () {
    var self = this;
    var kind = this.kind;
    var rows = this.rows;
    var matches = this.matches;  // indices, or null for every row in the data's order
    var total = matches ? matches.length : rows.length;
    var at = function (k) { return rows[matches ? matches[k] : k]; };
    var shown = Math.min(total, this.limit);
    var columns = this.headers.length;
    var fragment = document.createDocumentFragment();
    var grouping = kind.group && this.sortKey === 'status';
    var groupSizes = new Map();
    if (grouping) {
      for (var k = 0; k < total; k++) {
        var g = kind.group(at(k));
        groupSizes.set(g, (groupSizes.get(g) || 0) + 1);
      }
    }
    var last;
    for (var i = 0; i < shown; i++) {
      var r = at(i);
      if (grouping && (i === 0 || kind.group(r) !== last)) {
        last = kind.group(r);
        var head = el('tr', 'group');
        var th = el('th', '', kind.groupName(last) + ' \u00b7 ' + count(groupSizes.get(last)));
        th.colSpan = columns;
        th.scope = 'rowgroup';
        head.appendChild(th);
        fragment.appendChild(head);
      }
      var tr = kind.row(r);
      // Narrow screens show each cell under its column's name.
      for (var c = 1; c < tr.cells.length; c++) tr.cells[c].setAttribute('data-label', this.labels[c]);
      fragment.appendChild(tr);
    }
    if (total === 0) {
      var none = el('td', 'nomatch', 'Nothing here matches the filter.');
      none.colSpan = columns;
      fragment.appendChild(el('tr')).appendChild(none);
    }
    this.body.textContent = '';
    this.body.appendChild(fragment);
    var filtered = this.needle !== '' || this.facets.some(function (f) { return f.picked !== null; });
    this.badge.textContent = filtered ? count(total) + ' of ' + count(rows.length) : count(rows.length);
    this.more.textContent = '';
    this.more.hidden = shown === total;
    if (shown < total) {
      this.more.appendChild(document.createTextNode(
        'Showing the first ' + count(shown) + ' of ' + count(total) + ' rows; ' +
        count(total - shown) + ' more. The filter searches them all.'));
      var button = el('button', '', 'Show ' + count(Math.min(STEP, total - shown)) + ' more');
      button.type = 'button';
      button.addEventListener('click', function () {
        self.limit += STEP;
        self.draw();
      });
      this.more.appendChild(button);
    }
  };

  if (baseline) {
    kinds.broken.facets.push({ name: 'Change', key: fresh,
      label: function (k) { return k ? 'New' : 'Also in the baseline'; },
      order: function (a, b) { return b - a; } });
  }
  var lists = [];
  var byName = {};
  Object.keys(kinds).forEach(function (name) {
    var section = document.getElementById(name);
    if (section && section.querySelector('table')) {
      byName[name] = new List(name, kinds[name], data[name]);
      lists.push(byName[name]);
    }
  });

  // A figure of the class table leads to the links of its class and site;
  // the jump itself is the link's own.
  Array.prototype.forEach.call(document.querySelectorAll('a[data-class]'), function (a) {
    a.addEventListener('click', function () {
      if (!byName.broken) return;
      byName.broken.pickAll({ Class: a.getAttribute('data-class'), Site: Number(a.getAttribute('data-site')) });
    });
  });

  Array.prototype.forEach.call(document.querySelectorAll('a[data-new]'), function (a) {
    a.addEventListener('click', function () {
      if (byName.broken) byName.broken.pickAll({ Change: true });
    });
  });

  // "/" goes to the filter, as on many sites, unless a field has the keys.
  document.addEventListener('keydown', function (e) {
    if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey || e.defaultPrevented) return;
    var t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    e.preventDefault();
    filterBox.focus();
    filterBox.select();
  });

  function applyAll() {
    var needle = filterBox.value.trim().toLowerCase();
    lists.forEach(function (list) {
      list.limit = STEP;
      list.apply(needle);
    });
  }

  // A filter can come in the address: report.html#filter=TEXT.
  function filterFromAddress() {
    var m = /^#filter=(.*)$/.exec(location.hash);
    if (!m) return false;
    var text = m[1];
    try {
      text = decodeURIComponent(text);
    } catch (e) {
      // A malformed escape is taken as it stands.
    }
    filterBox.value = text;
    return true;
  }

  var pending = 0;
  filterBox.addEventListener('input', function () {
    clearTimeout(pending);
    pending = setTimeout(function () {
      var text = filterBox.value;
      history.replaceState(null, '', text ? '#filter=' + encodeURIComponent(text) : location.pathname + location.search);
      applyAll();
    }, 150);
  });
  window.addEventListener('hashchange', function () {
    if (filterFromAddress()) applyAll();
  });

  // What to fix first, and the links without a response by host and cause.
  function drawTop(id, items, node, figure, aside) {
    var ol = document.getElementById(id);
    if (!ol) return;
    items.forEach(function (item) {
      var li = ol.appendChild(el('li'));
      li.appendChild(node(item));
      li.appendChild(el('span', 'n', count(figure(item))));
      var more = aside(item);
      if (more) li.appendChild(el('span', 'aside', more));
    });
  }
  // A page's figure is its broken links on this site, by which the list is
  // ranked; those to other sites follow it.
  drawTop('top-pages', data['top-pages'], function (p) { return urlNode(pages[p[0]]); },
    function (p) { return p[1]; },
    function (p) { return p[2] ? '+ ' + count(p[2]) + ' on other sites' : ''; });
  drawTop('top-targets', data['top-targets'], function (i) { return urlNode(data.broken[i][1]); },
    function (i) { return data.broken[i][3].length; }, function () { return ''; });
  var groupRows = document.getElementById('no-response-rows');
  if (groupRows) {
    data['no-response'].forEach(function (g) {
      var tr = groupRows.appendChild(el('tr'));
      tr.appendChild(el('td', 'url', g[0]));
      tr.appendChild(el('td', '', g[1])).setAttribute('data-label', 'Cause');
      var links = tr.appendChild(el('td'));
      links.setAttribute('data-label', 'Links');
      links.appendChild(el('b', '', count(g[2])));
      var ul = links.appendChild(el('ul', 'sources'));
      g[3].forEach(function (i) { ul.appendChild(el('li')).appendChild(urlNode(data.broken[i][1])); });
    });
  }

  // A printout shows every folded list open.
  window.addEventListener('beforeprint', function () {
    Array.prototype.forEach.call(document.querySelectorAll('details'), function (details) {
      if (details.fill) details.fill();
      details.open = true;
    });
  });

  filterFromAddress();
  applyAll();
})();
