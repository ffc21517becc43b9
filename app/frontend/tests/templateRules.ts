// Rules the page's templates keep: icons are lucide (the kit's Icon), never an
// emoji or a text glyph standing for one, and controls are the kit's. Pure
// functions over a single-file component's source, so the rules themselves
// are tested on small samples beside the scan of every component.

export type Finding = { line: number; rule: 'glyph' | 'button' | 'select' | 'checkbox' | 'radio'; text: string }

// Emoji, arrows, technical and geometric symbols, dingbats, fullwidth forms and
// the multiplication sign: nothing of these belongs in a template's own text.
const SYMBOL = /[\u00D7\u2190-\u21FF\u2300-\u23FF\u2460-\u24FF\u25A0-\u25FF\u2600-\u27BF\u27F0-\u27FF\u2900-\u297F\u2B00-\u2BFF\uFF01-\uFF60]|[\u{1F000}-\u{1FAFF}]/u
// Punctuation that is text between words but an icon when it stands alone: as
// an element's whole text, or as a whole literal in an expression (a "·"
// between two elements is a separator; a "…" appended to a literal is text).
const LONE_TEXT = />\s*([•⋯…+!]+)\s*</gu
const LONE_LITERAL = /'([·•⋯+!]+)'/gu
const SYMBOL_LITERAL = new RegExp(`'\\s*(?:${SYMBOL.source})(?:${SYMBOL.source}|\\s|\\uFE0F)*'`, 'gu')
const NATIVE = /<(button|select)\b|<input\b(?:[^>"]|"[^"]*")*?\stype="(checkbox|radio)"/g

const blank = (c: string) => c.replace(/[^\n]/g, ' ')
/** The source with comments and key caps (`<kbd>`, which show keys, not icons) blanked; lines kept, so line numbers hold. */
function blankComments(text: string): string {
  return text.replace(/<!--[\s\S]*?-->/g, blank).replace(/(<kbd\b[^>]*>)([^<]*)(<\/kbd>)/g, (_, a, k, b) => a + blank(k) + b)
}

/** The template part and the script part of a component's source, each with the line it starts on. */
export function partsOf(source: string): { template: { text: string; line: number }; script: { text: string; line: number } } {
  const lineAt = (i: number) => source.slice(0, i).split('\n').length
  const open = source.search(/^<template>/m)
  const close = source.lastIndexOf('\n</template>')
  const template = open < 0 || close < open ? { text: '', line: 1 } : { text: blankComments(source.slice(open, close)), line: lineAt(open) }
  const script = /<script[^>]*>([\s\S]*?)<\/script>/.exec(source)
  return { template, script: script ? { text: script[1], line: lineAt(script.index) } : { text: '', line: 1 } }
}

function matches(text: string, re: RegExp, first: number, rule: Finding['rule']): Finding[] {
  return [...text.matchAll(re)].map((m) => ({ line: first + text.slice(0, m.index).split('\n').length - 1, rule, text: m[0].trim() }))
}

/** Emoji and symbol glyphs in the template, lone glyphs in its text or literals, and symbol-only literals in the script. */
export function glyphsOf(source: string): Finding[] {
  const { template, script } = partsOf(source)
  const symbols = template.text.split('\n').flatMap((l, i) => {
    const m = SYMBOL.exec(l)
    return m ? [{ line: template.line + i, rule: 'glyph' as const, text: m[0] }] : []
  })
  return [
    ...symbols,
    ...matches(template.text, LONE_TEXT, template.line, 'glyph'),
    ...matches(template.text, LONE_LITERAL, template.line, 'glyph'),
    ...matches(script.text, SYMBOL_LITERAL, script.line, 'glyph'),
  ].sort((a, b) => a.line - b.line)
}

/** Native buttons, selects, check boxes and radios in the template. */
export function nativeControlsOf(source: string): Finding[] {
  const { template } = partsOf(source)
  return [...template.text.matchAll(NATIVE)].map((m) => ({
    line: template.line + template.text.slice(0, m.index).split('\n').length - 1,
    rule: (m[1] ?? m[2]) as Finding['rule'],
    text: m[1] ? m[0] : `<input type="${m[2]}"`,
  }))
}
