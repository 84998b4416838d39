(function () {
  'use strict';
  // Rows drawn at a time; a list holds every row and the filter searches all.
  var STEP = 1000;
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var pages = data.pages;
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

  function count(n) { return n.toLocaleString('en-US'); }
  function compare(a, b) { return a < b ? -1 : a > b ? 1 : 0; }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Only http and https URLs become links; any other text stays text.
  function urlNode(url) {
    if (/^https?:\/\//i.test(url)) {
      var a = el('a', 'url', url);
      a.href = url;
      a.rel = 'noreferrer noopener';
      return a;
    }
    return el('span', 'url', url);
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

  function urlCell(url) {
    var td = el('td');
    td.appendChild(urlNode(url));
    return td;
  }
  function urlsCell(urls) {
    var td = el('td');
    var ul = el('ul', 'sources');
    urls.forEach(function (u) { ul.appendChild(el('li')).appendChild(urlNode(u)); });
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
        return statusName(r[0]) + '\n' + CLASSES[r[4]] + '\n' + r[1] + '\n' + r[2] + '\n' + r[3].map(function (i) { return pages[i]; }).join('\n');
      },
      group: function (r) { return r[0]; },
      groupName: statusName,
      row: function (r) {
        var tr = el('tr');
        var status = el('td');
        status.appendChild(el('span', 'code ' + statusClass(r[0]), r[0] === 0 ? 'none' : String(r[0])));
        status.appendChild(el('span', 'klass ' + r[4], CLASSES[r[4]] + (r[5] ? '' : ' \u00b7 other site')));
        tr.appendChild(status);
        var url = urlCell(r[1]);
        if (r[2]) url.appendChild(el('span', 'err', r[2]));
        tr.appendChild(url);
        tr.appendChild(sourcesCell(r[3]));
        return tr;
      }
    },
    'by-page': {
      sorts: {
        links: function (a, b) { return b[1].length - a[1].length || compare(pages[a[0]], pages[b[0]]); },
        page: function (a, b) { return compare(pages[a[0]], pages[b[0]]); }
      },
      text: function (r) {
        return pages[r[0]] + '\n' + r[1].map(function (i) { return data.broken[i][1]; }).join('\n');
      },
      row: function (r) {
        var tr = el('tr');
        tr.appendChild(urlCell(pages[r[0]]));
        var td = el('td');
        var ul = el('ul', 'sources');
        r[1].forEach(function (i) {
          var b = data.broken[i];
          var li = ul.appendChild(el('li'));
          li.appendChild(el('span', 'code ' + statusClass(b[0]), b[0] === 0 ? 'none' : String(b[0])));
          li.appendChild(document.createTextNode(' '));
          li.appendChild(urlNode(b[1]));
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
        status.appendChild(el('span', 'code ' + statusClass(r[0]), String(r[0])));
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
    this.group = null;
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
    if (kind.group) this.drawGroups();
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

  // The chips of the status groups, each with its number of links.
  List.prototype.drawGroups = function () {
    var self = this;
    var box = this.section.querySelector('.groups');
    var tally = new Map();
    this.rows.forEach(function (r) {
      var g = self.kind.group(r);
      tally.set(g, (tally.get(g) || 0) + 1);
    });
    if (tally.size < 2) return;
    var buttons = [];
    function chip(label, group) {
      var b = el('button', '', label);
      b.type = 'button';
      b.setAttribute('aria-pressed', group === self.group ? 'true' : 'false');
      b.addEventListener('click', function () {
        self.group = group;
        buttons.forEach(function (o) { o.setAttribute('aria-pressed', o === b ? 'true' : 'false'); });
        self.limit = STEP;
        self.apply(self.needle);
      });
      buttons.push(b);
      box.appendChild(b);
    }
    chip('All \u00b7 ' + count(this.rows.length), null);
    Array.from(tally.keys()).sort(function (a, b) { return statusOrder(a) - statusOrder(b); }).forEach(function (g) {
      chip(self.kind.groupName(g) + ' \u00b7 ' + count(tally.get(g)), g);
    });
    box.hidden = false;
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
    var group = this.group;
    if (!needle && group === null) {
      this.matches = this.order;
    } else {
      var matches = [];
      for (var j = 0; j < n; j++) {
        var i = this.order ? this.order[j] : j;
        if (group !== null && kind.group(rows[i]) !== group) continue;
        if (needle && hay[i].indexOf(needle) < 0) continue;
        matches.push(i);
      }
      this.matches = matches;
    }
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
    var filtered = this.needle !== '' || this.group !== null;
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

  var lists = [];
  Object.keys(kinds).forEach(function (name) {
    var section = document.getElementById(name);
    if (section && section.querySelector('table')) lists.push(new List(name, kinds[name], data[name]));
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
  function drawTop(id, items, node, figure) {
    var ol = document.getElementById(id);
    if (!ol) return;
    items.forEach(function (item) {
      var li = ol.appendChild(el('li'));
      li.appendChild(node(item));
      li.appendChild(el('span', 'n', count(figure(item))));
    });
  }
  drawTop('top-pages', data['top-pages'], function (p) { return urlNode(pages[p[0]]); },
    function (p) { return p[1]; });
  drawTop('top-targets', data['top-targets'], function (i) { return urlNode(data.broken[i][1]); },
    function (i) { return data.broken[i][3].length; });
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
