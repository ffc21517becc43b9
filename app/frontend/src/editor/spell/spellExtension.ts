// Misspelled words of a note underlined (`cm-spell-error`), checked off the
// page's thread 500 ms after the last change; a click offers suggestions.
import { Decoration, EditorView, ViewPlugin, showTooltip, type DecorationSet, type Tooltip, type ViewUpdate } from '@codemirror/view'
import { StateEffect, StateField, RangeSetBuilder } from '@codemirror/state'
import { syntaxTree } from '@codemirror/language'
import { addWord, checkWords, ignoreWord, suggestWord } from './speller'
import { wordsOf } from './words'

const MAX_CHECKED = 200_000
const SKIPPED_NODES = new Set(['FencedCode', 'CodeBlock', 'InlineCode', 'CodeText', 'HTMLBlock', 'HTMLTag', 'Comment', 'CommentBlock', 'URL', 'Autolink'])
const mark = Decoration.mark({ class: 'cm-spell-error' })

const setMarks = StateEffect.define<DecorationSet>()
const marks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    value = value.map(tr.changes)
    for (const e of tr.effects) if (e.is(setMarks)) value = e.value
    return value
  },
  provide: (f) => EditorView.decorations.from(f),
})

const setTip = StateEffect.define<Tooltip | null>()
const tip = StateField.define<Tooltip | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setTip)) return e.value
    return tr.docChanged || tr.selection ? null : value
  },
  provide: (f) => showTooltip.from(f),
})

export function spellExtension(onAddWord: (word: string) => void) {
  const plugin = ViewPlugin.fromClass(
    class {
      timer: ReturnType<typeof setTimeout> | null = null
      destroyed = false
      constructor(readonly view: EditorView) {
        this.schedule(150)
      }
      update(u: ViewUpdate) {
        if (u.docChanged) this.schedule(500)
      }
      destroy() {
        this.destroyed = true
        if (this.timer) clearTimeout(this.timer)
      }
      schedule(ms: number) {
        if (this.timer) clearTimeout(this.timer)
        this.timer = setTimeout(() => void this.check(), ms)
      }
      async check() {
        const view = this.view
        const doc = view.state.doc
        if (doc.length > MAX_CHECKED) return view.dispatch({ effects: setMarks.of(Decoration.none) })
        const text = doc.toString()
        const skipped: [number, number][] = []
        syntaxTree(view.state).iterate({
          enter: (n) => {
            if (SKIPPED_NODES.has(n.name)) {
              skipped.push([n.from, n.to])
              return false
            }
          },
        })
        const words = wordsOf(text, skipped)
        const wrong = await checkWords(words.map((w) => w.word))
        // A plugin replaced by a change of languages leaves the marks to its successor.
        if (this.destroyed || !wrong) return
        if (view.state.doc !== doc) return this.schedule(500)
        const b = new RangeSetBuilder<Decoration>()
        for (const w of words) if (wrong.has(w.word)) b.add(w.from, w.to, mark)
        view.dispatch({ effects: setMarks.of(b.finish()) })
      }
    },
  )
  const recheck = (view: EditorView) => view.plugin(plugin)?.schedule(0)

  const clicks = EditorView.domEventHandlers({
    mousedown(event, view) {
      const pos = view.posAtCoords({ x: event.clientX, y: event.clientY })
      if (pos === null) return false
      let hit: { from: number; to: number } | null = null
      view.state.field(marks).between(pos, pos, (from, to) => {
        hit = { from, to }
      })
      if (!hit) return false
      const { from, to } = hit as { from: number; to: number }
      const word = view.state.sliceDoc(from, to)
      setTimeout(() => view.dispatch({ effects: setTip.of(tooltipFor(view, word, from, to, recheck, onAddWord)) }))
      return false
    },
  })
  return [marks, tip, plugin, clicks, EditorView.baseTheme({
    '.cm-spell-error': { textDecoration: 'underline wavy var(--destructive, #e5484d)', textUnderlineOffset: '3px' },
    '.cm-spell-tip': { display: 'flex', flexDirection: 'column', padding: '4px', gap: '2px', fontSize: '12px' },
    '.cm-spell-tip button': { textAlign: 'left', padding: '2px 6px', cursor: 'pointer', background: 'none', border: 'none', color: 'inherit' },
  })]
}

function tooltipFor(view: EditorView, word: string, from: number, to: number, recheck: (v: EditorView) => void, onAddWord: (w: string) => void): Tooltip {
  return {
    pos: from,
    above: true,
    create() {
      const dom = document.createElement('div')
      dom.className = 'cm-spell-tip'
      dom.textContent = 'Looking up suggestions…'
      const close = () => view.dispatch({ effects: setTip.of(null) })
      const button = (label: string, run: () => void) => {
        const b = document.createElement('button')
        b.textContent = label
        b.onmousedown = (e) => {
          e.preventDefault()
          run()
        }
        dom.appendChild(b)
      }
      void suggestWord(word).then((list) => {
        dom.textContent = ''
        if (!list.length) {
          const none = document.createElement('div')
          none.textContent = 'No suggestions'
          dom.appendChild(none)
        }
        for (const s of list) button(s, () => view.dispatch({ changes: { from, to, insert: s }, effects: setTip.of(null) }))
        button('Add to dictionary', () => {
          addWord(word)
          onAddWord(word)
          close()
          recheck(view)
        })
        button('Ignore', () => {
          ignoreWord(word)
          close()
          recheck(view)
        })
      })
      return { dom }
    },
  }
}
