import { describe, expect, it } from 'vitest'
import { glyphsOf, nativeControlsOf, type Finding } from './templateRules'

const sources = import.meta.glob('../src/**/*.vue', { query: '?raw', import: 'default', eager: true }) as Record<string, string>
const fileOf = (path: string) => path.replace('../src/', '')
const isKit = (file: string) => file.startsWith('components/kit/')

// The components whose native buttons are right as they are, with how many
// and why. The count is exact: a new native button fails, and one moved to
// the kit asks for the count to come down.
const NATIVE_BUTTONS: Record<string, [number, string]> = {
  'components/PtyTerminal.vue': [11, "the terminal's menu at the pointer and its touch key bar: keys keep the focus in the emulator (mousedown prevented)"],
  'components/FsPickerDialog.vue': [2, 'path crumbs and whole-row folder entries, drawn by the picker'],
  'components/NodeFilePicker.vue': [1, 'whole-row file entries'],
  'components/NavButton.vue': [1, "the navigation column's own icon button under its tooltip"],
  'components/ScrollToBottomButton.vue': [1, 'the floating jump-to-bottom button over the content'],
  'components/CommandPalette.vue': [1, 'a shortcut shown as a key cap that records a new one when pressed'],
  'App.vue': [3, "the navigation sheet's full-width rows"],
  'features/projects/ProjectDialog.vue': [1, 'the hidden submit that lets Enter submit the form'],
  'features/agents/AgentChat.vue': [4, 'disclosure heads of agent steps, the whole line is the control'],
  'features/chats/ChatsTree.vue': [3, 'tree rows and group heads, the whole line is the control'],
  'features/notes/NoteEditorPane.vue': [2, 'spelling-language toggles and tag links in the side panel'],
  'features/workspace/PaneTerminal.vue': [1, 'an empty pane, whose whole area is the control'],
  'features/workspace/TerminalsTree.vue': [2, 'tree rows and group heads, the whole line is the control'],
  'features/workspace/PaneSessionPicker.vue': [3, "the picker's list rows, moved through by keys"],
  'features/files/FilesView.vue': [1, 'the entry name of a listing row'],
  'features/agent-docs/components/DocReviewDialog.vue': [1, 'list rows of found files'],
}

// Glyphs that are labels the page names as they are, not icons: how many per
// component and why.
const GLYPH_LABELS: Record<string, [number, string]> = {
  'components/PtyTerminal.vue': [5, 'the touch key bar names its keys by their arrows and shift marks'],
  'components/CommandPalette.vue': [1, 'the footer hint "↑ ↓ Navigate"'],
  'features/sessions/SessionListView.vue': [1, 'the adopt dialog\'s footer names the remove mark: "Click × to remove."'],
}

describe('the template rules', () => {
  it.each<[string, string, Partial<Finding>[]]>([
    ['an emoji as an icon', `<template>\n  <span>📁 {{ name }}</span>\n</template>`, [{ line: 2, rule: 'glyph', text: '📁' }]],
    ['an arrow in a literal', `<template>\n  <b>{{ open ? '▾' : '▸' }}</b>\n</template>`, [{ line: 2, text: '▾' }]],
    ['a fullwidth plus as a button', `<template>\n<div>\n  <Button>＋</Button>\n</div>\n</template>`, [{ line: 3, text: '＋' }]],
    ['a lone ellipsis as an element', `<template>\n  <Trigger>⋯</Trigger>\n</template>`, [{ line: 2, text: '>⋯<' }]],
    ['a lone plus as a button', `<template>\n  <button> + </button>\n</template>`, [{ line: 2, text: '> + <' }]],
    ['a middle dot as a status mark', `<template>\n  <i>{{ dir ? 'x' : '·' }}</i>\n</template>`, [{ line: 2, text: "'·'" }]],
    ['an icon table in the script', `<script setup lang="ts">\nconst ICON = { a: '🎨' }\n</script>\n<template><p /></template>`, [{ line: 2, text: "'🎨'" }]],
    ['a separator between words', `<template>\n  <p>{{ a }} · {{ b }}</p><p>1 step · Read</p>\n</template>`, []],
    ['a separator between elements', `<template>\n  <p><b>a</b>\n  · <b>b</b></p>\n</template>`, []],
    ['an ellipsis after text', `<template>\n  <p>Loading…</p><p>{{ id.slice(0, 8) + '…' }}</p>\n</template>`, []],
    ['a glyph in a comment', `<template>\n  <!-- the ▾ marker -->\n  <p />\n</template>`, []],
    ['an arrow on a key cap', `<template>\n  <span><kbd class="kbd">↑</kbd><kbd>↓</kbd> navigate</span>\n</template>`, []],
    ['an arrow in the script outside a literal of its own', `<script setup lang="ts">\nconst t = \`\${a} → \${b}\`\n</script>\n<template><p /></template>`, []],
  ])('%s', (_, source, want) => {
    expect(glyphsOf(source)).toMatchObject(want)
  })

  it.each<[string, string, string[]]>([
    ['native buttons and selects', `<template>\n  <button type="button">A</button>\n  <select v-model="x"><option>1</option></select>\n</template>`, ['2 button', '3 select']],
    ['the kit components', `<template>\n  <Button>A</Button><SelectField v-model="x"><SelectOption value="1">1</SelectOption></SelectField>\n</template>`, []],
    ['a button in a comment', `<template>\n  <!-- <button> -->\n</template>`, []],
    ['native check boxes and radios', `<template>\n  <input v-model="a" type="checkbox" />\n  <input\n    :value="v" type="radio" />\n  <input type="text" />\n</template>`, ['2 checkbox', '3 radio']],
  ])('%s', (_, source, want) => {
    expect(nativeControlsOf(source).map((f) => `${f.line} ${f.rule}`)).toEqual(want)
  })
})

describe("the page's components", () => {
  it('draw icons with the kit, never with an emoji or a text glyph', () => {
    const counts = Object.fromEntries(
      Object.entries(sources)
        .map(([path, source]) => [fileOf(path), glyphsOf(source).length] as const)
        .filter(([, n]) => n > 0),
    )
    expect(counts).toEqual(Object.fromEntries(Object.entries(GLYPH_LABELS).map(([file, [n]]) => [file, n])))
  })

  it('use the kit select, check box and radio group, never native ones', () => {
    const found = Object.entries(sources)
      .filter(([path]) => !isKit(fileOf(path)))
      .flatMap(([path, source]) => nativeControlsOf(source).filter((f) => f.rule !== 'button').map((f) => `${fileOf(path)}:${f.line} ${f.rule}`))
    expect(found).toEqual([])
  })

  it('use the kit button, but where a native one is listed with its reason', () => {
    const counts = Object.fromEntries(
      Object.entries(sources)
        .filter(([path]) => !isKit(fileOf(path)))
        .map(([path, source]) => [fileOf(path), nativeControlsOf(source).filter((f) => f.rule === 'button').length] as const)
        .filter(([, n]) => n > 0),
    )
    expect(counts).toEqual(Object.fromEntries(Object.entries(NATIVE_BUTTONS).map(([file, [n]]) => [file, n])))
  })
})
