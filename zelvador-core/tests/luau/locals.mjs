// Counts the locals live at once in every function of a Luau source, the way
// Studio's 200-per-function limit sees them: a small tokeniser follows the
// blocks (function, do, then, repeat … end/until) and the declarations
// (`local` names, `local function`, parameters, for-loop variables).
const KEYWORDS = new Set(["and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in",
  "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while", "continue"]);

// Tokens after which "if" starts an if-expression rather than a statement.
const EXPRESSION_BEFORE = new Set(["=", "(", ",", "return", "{", "[", "..", "and", "or", "not", "+", "-", "*", "/",
  "%", "^", "//", "==", "~=", "<", ">", "<=", ">=", "+=", "-=", "*=", "/=", "..=", "in"]);

function tokens(source) {
  const out = [];
  let i = 0, line = 1;
  const n = source.length;
  while (i < n) {
    const c = source[i];
    if (c === "\n") { line++; i++; continue; }
    if (/\s/.test(c)) { i++; continue; }
    if (source.startsWith("--", i)) {
      const long = /^--\[(=*)\[/.exec(source.slice(i, i + 20));
      const stop = long ? source.indexOf(`]${long[1]}]`, i) : source.indexOf("\n", i);
      const end = stop < 0 ? n : stop + (long ? long[1].length + 2 : 0);
      line += (source.slice(i, end).match(/\n/g) || []).length;
      i = end;
      continue;
    }
    const longString = /^\[(=*)\[/.exec(source.slice(i, i + 20));
    if (longString) {
      const end = source.indexOf(`]${longString[1]}]`, i) + longString[1].length + 2;
      line += (source.slice(i, end).match(/\n/g) || []).length;
      out.push({ kind: "string", line });
      i = end;
      continue;
    }
    if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      while (j < n && source[j] !== c) j += source[j] === "\\" ? 2 : 1;
      line += (source.slice(i, j).match(/\n/g) || []).length;
      out.push({ kind: "string", line });
      i = j + 1;
      continue;
    }
    const word = /^[A-Za-z_][A-Za-z0-9_]*/.exec(source.slice(i, i + 200));
    if (word) {
      out.push({ kind: KEYWORDS.has(word[0]) ? word[0] : "name", text: word[0], line });
      i += word[0].length;
      continue;
    }
    const number = /^(0x[0-9a-fA-F_]+|[0-9][0-9_]*\.?[0-9_]*([eE][-+]?[0-9]+)?)/.exec(source.slice(i, i + 60));
    if (number && number[0]) { out.push({ kind: "number", line }); i += number[0].length; continue; }
    const op = /^(\.\.\.|\.\.=|\.\.|==|~=|<=|>=|->|::|\+=|-=|\*=|\/=|%=|\^=|\/\/|.)/s.exec(source.slice(i, i + 3));
    out.push({ kind: op[0], line });
    i += op[0].length;
  }
  return out;
}

// Skips a type annotation: to the next "," "=" ")" or line end at depth 0.
function skipType(list, k, line) {
  let depth = 0;
  while (k < list.length) {
    const t = list[k];
    if (depth === 0 && (t.kind === "," || t.kind === "=" || t.kind === ")" || t.line !== line)) return k;
    if (t.kind === "(" || t.kind === "{" || t.kind === "[" || t.kind === "<") depth++;
    if (t.kind === ")" || t.kind === "}" || t.kind === "]" || t.kind === ">") depth--;
    k++;
  }
  return k;
}

// [{ line, max }] for every function (the chunk first).
export function countLocals(source) {
  const list = tokens(source);
  const functions = [{ line: 1, live: 0, max: 0, blocks: [{ kind: "chunk", count: 0 }] }];
  const ifs = []; // "stmt" or "expr": an if-expression has no block and no end
  const results = [];
  const fn = () => functions[functions.length - 1];
  const declare = (count) => {
    const f = fn();
    f.live += count;
    f.blocks[f.blocks.length - 1].count += count;
    f.max = Math.max(f.max, f.live);
  };
  const open = (kind = "block") => fn().blocks.push({ kind, count: 0 });
  const close = () => {
    const f = fn();
    const block = f.blocks.pop();
    f.live -= block.count;
    if (f.blocks.length === 0) {
      results.push({ line: f.line, max: f.max });
      functions.pop();
    }
    return block.kind;
  };
  // Parameters of a function whose "(" is at k; returns the index after ")".
  const params = (k) => {
    let count = 0;
    k++;
    while (k < list.length && list[k].kind !== ")") {
      if (list[k].kind === "name") {
        count++;
        k++;
        if (list[k] && list[k].kind === ":") k = skipType(list, k + 1, list[k].line);
      } else k++;
    }
    return { next: k + 1, count };
  };
  let pendingLoop = 0; // a for/while waits for its "do"
  for (let k = 0; k < list.length; k++) {
    const t = list[k];
    if (t.kind === "local") {
      if (list[k + 1] && list[k + 1].kind === "function") {
        declare(1);
        continue; // the function keyword follows
      }
      let j = k + 1;
      let count = 0;
      while (j < list.length && list[j].kind === "name") {
        count++;
        j++;
        if (list[j] && list[j].kind === "<") while (j < list.length && list[j].kind !== ">") j++, j = j; // attributes
        if (list[j] && list[j].kind === ">") j++;
        if (list[j] && list[j].kind === ":") j = skipType(list, j + 1, list[j].line);
        if (list[j] && list[j].kind === ",") j++;
        else break;
      }
      declare(count);
      k = j - 1;
    } else if (t.kind === "function") {
      let j = k + 1;
      while (j < list.length && list[j].kind !== "(") j++;
      functions.push({ line: t.line, live: 0, max: 0, blocks: [{ kind: "function", count: 0 }] });
      const { next, count } = params(j);
      declare(count);
      k = next - 1;
    } else if (t.kind === "for") {
      let j = k + 1;
      let count = 0;
      while (j < list.length && list[j].kind !== "=" && list[j].kind !== "in") {
        if (list[j].kind === "name") count++;
        if (list[j].kind === ":") j = skipType(list, j + 1, list[j].line) - 1;
        j++;
      }
      open();
      declare(count);
      pendingLoop++;
      k = j;
    } else if (t.kind === "while") {
      open();
      pendingLoop++;
    } else if (t.kind === "do") {
      if (pendingLoop > 0) pendingLoop--;
      else open();
    } else if (t.kind === "if") {
      const prev = list[k - 1];
      ifs.push(prev && EXPRESSION_BEFORE.has(prev.kind) ? "expr" : "stmt");
    } else if (t.kind === "then") {
      if (ifs[ifs.length - 1] !== "expr") open("if");
    } else if (t.kind === "elseif") {
      if (ifs[ifs.length - 1] !== "expr") close();
    } else if (t.kind === "else") {
      if (ifs[ifs.length - 1] === "expr") ifs.pop();
      else {
        close();
        open("if");
      }
    } else if (t.kind === "repeat") {
      open();
    } else if (t.kind === "end" || t.kind === "until") {
      if (close() === "if") ifs.pop();
    }
  }
  while (functions.length) {
    const f = functions.pop();
    results.push({ line: f.line, max: f.max });
  }
  return results;
}
