'use strict';
// The pocket catalogue: every recording of the catalogue, searched as the user
// types, with the catalogue's query language and letter fold. The recordings
// come in the recording list's order; each is shown through textContent only.
(() => {
  const data = JSON.parse(document.getElementById('catalogue').textContent);

  // ---- the letter fold ------------------------------------------------------
  // Text here is in the page's characters: one per code page 437 byte (the
  // character the byte shows; U+0000 for the byte 0). `search[b]` is the search
  // form of byte b in the same characters; `nearest` gives the code page 437
  // form of characters that do not decompose into a letter and marks.
  const fold = data.fold;
  const formOf = new Map();
  for (let b = 0; b < 256; b++) formOf.set(fold.chars[b], fold.search[b]);
  const nearest = new Map(fold.nearest);
  const searchChar = (c) => formOf.get(c);
  // Every character but the plain ASCII ones that are their own search form.
  const NOT_KEPT = /[^\x20-\x40\x5b-\x7e]/g;
  // Every character but printable ASCII.
  const NOT_ASCII = /[^\x20-\x7e]/g;
  // The characters whose search form differs from that of their lower case
  // (Greek capitals, which the fold keeps): text without them may be lowered
  // natively first, leaving only its other letters to look up.
  const UNLOWERED = new RegExp(`[${[...fold.chars].filter((ch) => {
    const lower = ch.toLowerCase();
    return !formOf.has(lower) || formOf.get(lower) !== formOf.get(ch);
  }).map((ch) => `\\u${ch.charCodeAt(0).toString(16).padStart(4, '0')}`).join('')}]`);
  const searchForm = (text) => (UNLOWERED.test(text)
    ? text.replace(NOT_KEPT, searchChar)
    : text.toLowerCase().replace(NOT_ASCII, searchChar));

  const isControl = (cp) => cp < 0x20 || (cp >= 0x7f && cp < 0xa0);
  const MARK = /\p{M}/gu;

  // The code page 437 form of one typed character, or null when it has none.
  function toCp437(ch) {
    const cp = ch.codePointAt(0);
    if (isControl(cp)) return null;
    if (formOf.has(ch)) return ch;
    if (nearest.has(ch)) return nearest.get(ch);
    const parts = ch.normalize('NFKD').replace(MARK, '');
    if (parts === '' || parts === ch) return null;
    let out = '';
    for (const p of parts) {
      if (formOf.has(p) && !isControl(p.codePointAt(0))) out += p;
      else if (nearest.has(p)) out += nearest.get(p);
      else return null;
    }
    return out;
  }

  // ---- the query language ---------------------------------------------------
  const FIELDS = ['artist', 'title', 'order', 'notes', 'type', 'year', 'reorder'];
  const TEXT_FIELD = { artist: 0, title: 1, order: 2, notes: 4 };

  const FIELD_NAME = /[A-Za-z]+:/y;

  class QueryError extends Error {}

  // The text of a phrase: blanks inside kept, a run of blanks as one.
  const phraseText = (s) => s.replace(/ +/g, ' ');

  function readYear(v) {
    const m = /^(\d{1,4})(?:-(\d{1,4}))?$/.exec(v);
    if (!m) throw new QueryError(`year: "${v}" is not a year (0-9999) or a range such as 1970-1979`);
    const from = Number(m[1]);
    const to = m[2] === undefined ? from : Number(m[2]);
    if (from > to) throw new QueryError(`year: the range ${v} ends before it starts`);
    return { kind: 'year', from, to };
  }

  function fieldToken(name, value, quoted) {
    const field = name.toLowerCase();
    if (!FIELDS.includes(field))
      throw new QueryError(`unknown field "${name}:"; the fields are ${FIELDS.join(', ')}`);
    if (value === '') throw new QueryError(`${field}: needs a value`);
    if (field === 'type') {
      if (!/^[RTCV]$/i.test(value)) throw new QueryError(`type: "${value}" is not one of the type letters R, T, C or V`);
      return { kind: 'type', letter: value.toUpperCase() };
    }
    if (field === 'year') return readYear(value);
    if (field === 'reorder') {
      if (!/^[YN]$/i.test(value)) throw new QueryError(`reorder: "${value}" is not Y or N`);
      return { kind: 'reorder', letter: value.toUpperCase() };
    }
    return { kind: 'text', field: TEXT_FIELD[field], plain: false, text: searchForm(quoted ? phraseText(value) : value) };
  }

  // The tokens of a query typed as text; throws a QueryError saying what is
  // wrong with it.
  function parseQuery(typed) {
    let q = '';
    for (const ch of typed) {
      const f = toCp437(ch);
      if (f === null) {
        const hex = ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
        throw new QueryError(`the character U+${hex} has no form in the catalogue's letters`);
      }
      q += f;
    }
    const tokens = [];
    let i = 0;
    // The text up to the closing double quote after position `open`.
    const quoted = (open) => {
      const close = q.indexOf('"', open + 1);
      if (close < 0) throw new QueryError('a double quote is not closed');
      i = close + 1;
      return q.slice(open + 1, close);
    };
    while (i < q.length) {
      if (q[i] === ' ') {
        i++;
        continue;
      }
      if (q[i] === '"') {
        const text = phraseText(quoted(i));
        if (text !== '' && text !== ' ') tokens.push({ kind: 'text', field: -1, plain: false, text: searchForm(text) });
        continue;
      }
      FIELD_NAME.lastIndex = i;
      const name = FIELD_NAME.exec(q);
      if (name) {
        const at = i + name[0].length;
        if (q[at] === '"') {
          tokens.push(fieldToken(name[0].slice(0, -1), quoted(at), true));
        } else {
          let end = q.indexOf(' ', at);
          if (end < 0) end = q.length;
          tokens.push(fieldToken(name[0].slice(0, -1), q.slice(at, end), false));
          i = end;
        }
        continue;
      }
      let end = q.indexOf(' ', i);
      if (end < 0) end = q.length;
      tokens.push({ kind: 'text', field: -1, plain: true, text: searchForm(q.slice(i, end)) });
      i = end;
    }
    return tokens;
  }

  // ---- the recordings and their search forms --------------------------------
  const raw = data.recordings;
  const count = raw.length / 8;
  const recs = new Array(count);
  const SEP = '\u0001';  // between fields in `all`; no character folds to it
  for (let r = 0, k = 0; r < count; r++, k += 8) {
    const year = raw[k + 5];
    const notes = raw[k + 7];
    const fields = [
      searchForm(raw[k + 2]),
      searchForm(raw[k + 3]),
      searchForm(raw[k + 4]),
      year === 0 ? '' : String(year),
      notes === '' ? '' : searchForm(notes.split('\n').filter((l) => l !== '').join(' ')),
    ];
    recs[r] = {
      number: raw[k],
      type: raw[k + 1],
      artist: raw[k + 2],
      title: raw[k + 3],
      order: raw[k + 4],
      year,
      reorder: raw[k + 6],
      notes,
      reorderKey: raw[k + 6] === 'Y' || raw[k + 6] === 'y' ? 'Y' : 'N',
      fields,
      all: fields.join(SEP),
    };
  }

  // ---- searching ---------------------------------------------------------------
  // A corpus: one text a recording, all in one string (each ended by REC) for
  // native searches of the whole catalogue; starts[r] is where r's text begins.
  const REC = '\u0002';
  class Corpus {
    constructor(texts) {
      this.texts = texts;
      this.big = texts.join(REC);
      this.starts = new Int32Array(count + 1);
      for (let r = 0, at = 0; r <= count; r++) {
        this.starts[r] = at;
        if (r < count) at += texts[r].length + 1;
      }
    }

    // The recording whose text holds position `at`, searching from `low` on.
    holder(at, low) {
      let high = count;
      while (high - low > 1) {
        const mid = (low + high) >> 1;
        if (this.starts[mid] <= at) low = mid;
        else high = mid;
      }
      return low;
    }

    // The recordings, of the candidates given (null: all), whose text holds
    // `text`, in the list's order.
    having(text, cand) {
      if (cand !== null && cand.length < count / 16) return cand.filter((r) => this.texts[r].includes(text));
      const hits = [];
      let r = 0;
      for (let at = this.big.indexOf(text); at >= 0; at = this.big.indexOf(text, this.starts[r + 1])) {
        r = this.holder(at, r);
        hits.push(r);
      }
      return cand === null ? hits : both(hits, cand);
    }
  }
  const anyField = new Corpus(recs.map((rec) => rec.all));
  // The letters a-z each recording holds, a bit each: a query's first key is
  // often one letter that most recordings hold.
  const letters = new Int32Array(count);
  for (let r = 0; r < count; r++) {
    const text = recs[r].all;
    let bits = 0;
    for (let i = 0; i < text.length; i++) {
      const l = text.charCodeAt(i) - 97;
      if (l >= 0 && l < 26) bits |= 1 << l;
    }
    letters[r] = bits;
  }
  // One field's corpus, made when a field word first asks for it.
  const fieldCorpora = [];
  const fieldCorpus = (f) => fieldCorpora[f] || (fieldCorpora[f] = new Corpus(recs.map((rec) => rec.fields[f])));
  const everyone = Array.from({ length: count }, (_, r) => r);

  function matches(rec, t) {
    switch (t.kind) {
      case 'type': return rec.type === t.letter;
      case 'year': return rec.year !== 0 && rec.year >= t.from && rec.year <= t.to;
      default: return rec.reorderKey === t.letter;
    }
  }

  // The recordings, of the candidates given (null: all), that match every token.
  function matching(tokens, cand) {
    for (const t of tokens) {
      if (cand !== null && cand.length === 0) break;
      const letter = t.kind === 'text' && t.field < 0 && t.text.length === 1 ? t.text.charCodeAt(0) - 97 : -1;
      if (letter >= 0 && letter < 26) cand = (cand === null ? everyone : cand).filter((r) => letters[r] & (1 << letter));
      else if (t.kind === 'text') cand = (t.field < 0 ? anyField : fieldCorpus(t.field)).having(t.text, cand);
      else cand = (cand === null ? everyone : cand).filter((r) => matches(recs[r], t));
    }
    return cand === null ? everyone : cand;
  }

  // ---- near misses -----------------------------------------------------------
  const SEP_CODE = SEP.charCodeAt(0);
  const REC_CODE = REC.charCodeAt(0);
  const isEnd = (code) => code === SEP_CODE || code === REC_CODE;

  // Whether text[at, at + n) is at most one edit from `want`, inside one field.
  function oneApart(text, at, n, want) {
    const m = want.length;
    let i = 0;
    while (i < n && i < m && text.charCodeAt(at + i) === want.charCodeAt(i)) i++;
    if (n === m) {
      // One character different at most, and not a field's end.
      if (i < n && isEnd(text.charCodeAt(at + i))) return false;
      for (let j = i + 1; j < n; j++) if (text.charCodeAt(at + j) !== want.charCodeAt(j)) return false;
      return true;
    }
    if (n === m + 1) {
      // The text has one character more: the one at i.
      if (isEnd(text.charCodeAt(at + i))) return false;
      for (let j = i; j < m; j++) if (text.charCodeAt(at + j + 1) !== want.charCodeAt(j)) return false;
      return true;
    }
    if (n === m - 1) {
      // The text lacks want[i].
      for (let j = i; j < n; j++) if (text.charCodeAt(at + j) !== want.charCodeAt(j + 1)) return false;
      return true;
    }
    return false;
  }

  // The places in `text` (fields ended by SEP or REC) where some part of one
  // field is within one edit of `word`. One edit leaves one of the word's
  // halves as it is, so each place where a half stands is tried: the rest of
  // the word must be within one edit of the text beside it. found(at) is told
  // of each and returns where to look on from (-1: stop).
  function nearPlaces(text, word, found) {
    const half = word.length >> 1;
    const head = word.slice(0, half), tail = word.slice(half);
    const t0 = tail.charCodeAt(0), t1 = tail.charCodeAt(1);
    const h1 = head.charCodeAt(half - 1), h2 = head.charCodeAt(half - 2);
    for (let at = text.indexOf(head); at >= 0; at = text.indexOf(head, at + 1)) {
      // Whatever the edit, the tail's first or second letter stands in one
      // of the two places after the head.
      const a = text.charCodeAt(at + half), b = text.charCodeAt(at + half + 1);
      if (a !== t0 && a !== t1 && b !== t0 && b !== t1) continue;
      for (let n = tail.length - 1; n <= tail.length + 1; n++) {
        if (at + half + n <= text.length && oneApart(text, at + half, n, tail)) {
          at = found(at);
          if (at < 0) return;
          break;
        }
      }
    }
    for (let at = text.indexOf(tail); at >= 0; at = text.indexOf(tail, at + 1)) {
      // Likewise the head's last or last but one letter before the tail.
      const a = text.charCodeAt(at - 1), b = text.charCodeAt(at - 2);
      if (a !== h1 && a !== h2 && b !== h1 && b !== h2) continue;
      for (let n = half - 1; n <= half + 1; n++) {
        if (at - n >= 0 && oneApart(text, at - n, n, head)) {
          at = found(at);
          if (at < 0) return;
          break;
        }
      }
    }
  }

  function nearIn(text, word) {
    let near = false;
    nearPlaces(text, word, () => { near = true; return -1; });
    return near;
  }

  // The recordings, of the candidates given (null: all), with some part of a
  // field within one edit of `word`, in the list's order.
  function nearTo(word, cand) {
    if (cand !== null && cand.length < count / 16) return cand.filter((r) => nearIn(recs[r].all, word));
    const near = new Uint8Array(count);
    nearPlaces(anyField.big, word, (at) => {
      const r = anyField.holder(at, 0);
      near[r] = 1;
      return anyField.starts[r + 1] - 1;  // on from the next recording
    });
    const found = [];
    for (let r = 0; r < count; r++) if (near[r]) found.push(r);
    return cand === null ? found : both(found, cand);
  }

  // The recordings in two ascending lists.
  function both(a, b) {
    const out = [];
    for (let i = 0, j = 0; i < a.length && j < b.length;) {
      if (a[i] < b[j]) i++;
      else if (a[i] > b[j]) j++;
      else { out.push(a[i]); i++; j++; }
    }
    return out;
  }

  // Whether a recording that meets token t also meets token o.
  const implies = (t, o) => t.kind === o.kind && (o.kind === 'text'
    ? (o.field < 0 || t.field === o.field) && t.text.includes(o.text)
    : t.letter === o.letter && t.from === o.from && t.to === o.to);

  // The last query answered: its tokens, its matches and near misses, and the
  // words of it found nowhere. Typing on usually narrows a query: then only
  // the recordings found last can be found.
  let last = null;

  // Words known to be found nowhere: a word that holds one of them is not
  // found either.
  const nowhere = new Set();
  function foundNowhere(text) {
    for (const w of nowhere) if (text.includes(w)) return true;
    if (anyField.big.includes(text)) return false;
    if (nowhere.size >= 256) nowhere.clear();
    nowhere.add(text);
    return true;
  }

  // The matches of a query, then its near misses, each in the list's order.
  function search(tokens) {
    const narrower = last !== null && last.tokens.every((o) => tokens.some((t) => implies(t, o)));
    const exact = matching(tokens, narrower ? last.exact : null);
    const missing = exact.length > 0 ? [] : tokens.filter((t) => t.kind === 'text' && t.plain &&
      t.text.length >= 5 && foundNowhere(t.text));
    let near = [];
    if (missing.length > 0) {
      const others = tokens.filter((t) => !missing.includes(t));
      // The last near misses hold these too when each word it found exactly
      // is implied by one found exactly now, and each it missed by any.
      const narrowerNear = narrower && last.missing.length > 0 && last.tokens.every((o) =>
        (last.missing.includes(o) ? tokens : others).some((t) => implies(t, o)));
      near = narrowerNear ? last.near : null;
      if (others.length > 0) near = matching(others, near);
      for (const t of missing) near = nearTo(t.text, near);
    }
    last = { tokens, exact, near, missing };
    return { exact, near };
  }

  // ---- the page ----------------------------------------------------------------
  const input = document.getElementById('query');
  const status = document.getElementById('status');
  const list = document.getElementById('results');
  const more = document.getElementById('more');
  const WINDOW = 50;
  const TYPES = { R: 'Record', T: 'Tape', C: 'CD', V: 'Video' };
  let shown = { exact: [], near: [] };

  const visible = (s) => (s.includes('\0') ? s.replace(/\0/g, ' ') : s);
  const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const plural = (n, one, many) => `${grouped(n)} ${n === 1 ? one : many}`;

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = visible(text);
    return e;
  }

  function row(r, near) {
    const rec = recs[r];
    const li = el('li', near ? 'rec near' : 'rec');
    const box = el(rec.notes === '' ? 'div' : 'details');
    const head = el(rec.notes === '' ? 'div' : 'summary', 'head');
    head.append(
      el('span', 'num', String(rec.number)),
      el('span', 'artist', rec.artist),
      el('span', 'title', rec.title));
    const meta = el('span', 'meta');
    const type = el('span', 'type', rec.type);
    if (TYPES[rec.type]) type.title = TYPES[rec.type];
    meta.append(type);
    if (rec.order !== '') meta.append(el('span', 'order', rec.order));
    if (rec.year !== 0) meta.append(el('span', 'year', String(rec.year)));
    if (rec.reorderKey === 'Y') meta.append(el('span', 'reorder', 'reorder'));
    if (rec.notes !== '') meta.append(el('span', 'has-notes', 'notes'));
    head.append(meta);
    box.append(head);
    if (rec.notes !== '') box.append(el('p', 'notes', rec.notes));
    li.append(box);
    return li;
  }

  // Rows drawn before, kept for the next keys: most of a narrowed answer was
  // on the screen already. A key: r for a match, -1 - r for a near miss.
  const rows = new Map();
  let drawnKeys = [];  // the keys of the rows in the list, in order

  function rowOf(key) {
    let li = rows.get(key);
    if (li === undefined) {
      if (rows.size >= 4096) rows.clear();
      li = key >= 0 ? row(key, false) : row(-1 - key, true);
      rows.set(key, li);
    }
    return li;
  }

  const keyAt = (k) => (k < shown.exact.length ? shown.exact[k] : -1 - shown.near[k - shown.exact.length]);

  // Draws the results from the first: the next window of them, unless the
  // list shows just these already.
  function redraw() {
    const total = shown.exact.length + shown.near.length;
    const keys = [];
    for (let k = 0; k < Math.min(total, WINDOW); k++) keys.push(keyAt(k));
    if (keys.length !== drawnKeys.length || keys.some((key, i) => key !== drawnKeys[i])) {
      list.replaceChildren();
      drawnKeys = [];
      drawMore();
    }
    showMore();
  }

  function showMore() {
    const left = shown.exact.length + shown.near.length - drawnKeys.length;
    more.hidden = left <= 0;
    more.textContent = `Show more (${grouped(left)} left)`;
  }

  // Adds the next window of results to the list.
  function drawMore() {
    const total = shown.exact.length + shown.near.length;
    const from = drawnKeys.length;
    const end = Math.min(total, from + WINDOW);
    const part = document.createDocumentFragment();
    for (let k = from; k < end; k++) {
      if (k === shown.exact.length) part.append(el('li', 'near-head', 'Near misses'));
      const key = keyAt(k);
      drawnKeys.push(key);
      part.append(rowOf(key));
    }
    list.append(part);
    showMore();
  }

  function run() {
    let tokens;
    try {
      tokens = parseQuery(input.value);
    } catch (e) {
      if (!(e instanceof QueryError)) throw e;
      shown = { exact: [], near: [] };
      status.className = 'error';
      status.textContent = e.message;
      redraw();
      return;
    }
    shown = search(tokens);
    status.className = '';
    const n = shown.exact.length;
    if (tokens.length === 0) status.textContent = `All ${plural(n, 'recording', 'recordings')}`;
    else if (n > 0) status.textContent = `${plural(n, 'recording', 'recordings')} found`;
    else if (shown.near.length > 0)
      status.textContent = `Nothing found; ${plural(shown.near.length, 'near miss', 'near misses')}`;
    else status.textContent = 'Nothing found';
    redraw();
  }

  function fromAddress() {
    const m = /(?:^#|&)q=([^&]*)/.exec(location.hash);
    if (!m) return false;
    try {
      input.value = decodeURIComponent(m[1].replace(/\+/g, ' '));
    } catch {
      input.value = m[1];
    }
    return true;
  }

  document.getElementById('about').textContent =
    `${plural(count, 'recording', 'recordings')}, exported ${data.date}`;
  input.addEventListener('input', run);
  more.addEventListener('click', drawMore);
  window.addEventListener('hashchange', () => { if (fromAddress()) run(); });
  fromAddress();
  input.disabled = false;
  run();
  if (!matchMedia('(pointer: coarse)').matches) input.focus();
  // The field words' corpora, made once the page is up rather than at the
  // first field word typed.
  (window.requestIdleCallback || setTimeout)(() => [0, 1, 2, 3, 4].forEach(fieldCorpus));
})();
