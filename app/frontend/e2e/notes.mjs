// The notes page end to end: Chromium, vesk-app's development host and a
// private veskd with its notes vault. A second development host stands for
// another device editing the same note. Every step waits for what it
// expects; a wide limit only guards against a hang.
//   node e2e/notes.mjs --app BIN/vesk-app --veskd BIN/veskd
// Screenshots go to $VESK_E2E_OUT (default: e2e-output/ beside this file).
import { mkdirSync, readdirSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, desktopContext, launchBrowser, loadPage, privateHome, readText, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const WAIT_MS = waitLimit(60_000)
const OUT = process.env.VESK_E2E_OUT || join(here, '..', 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-notes-e2e-')
process.env.HOME = home.home
let daemon, hosts = [], browser, page, other

const shot = (p, name) => p.screenshot({ path: join(OUT, `notes-${name}.png`), fullPage: true })

// While saves are held, the first page's note writes wait in the page: the
// second page then edits the version both opened however slow the machine
// is, so one of the two saves must meet the other's. The page's bridge
// socket lives in a worker, whose sockets Playwright does not route: the
// page's messages to that worker are what is held.
function holdSavesInPage() {
  const held = []
  const post = Worker.prototype.postMessage
  const commandOf = (m) => {
    try {
      return typeof m?.send === 'string' ? JSON.parse(m.send).cmd : null
    } catch {
      return null
    }
  }
  window.__veskHoldSaves = false
  Worker.prototype.postMessage = function (m, ...rest) {
    if (window.__veskHoldSaves && commandOf(m) === 'write_note') return void held.push(() => post.call(this, m, ...rest))
    return post.call(this, m, ...rest)
  }
  window.__veskReleaseSaves = () => {
    window.__veskHoldSaves = false
    for (const send of held.splice(0)) send()
  }
}
const holdSaves = (p) => p.evaluate(() => (window.__veskHoldSaves = true))
const releaseSaves = (p) => p.evaluate(() => window.__veskReleaseSaves())

async function connect(p, url) {
  p.setDefaultTimeout(WAIT_MS)
  // What went wrong in the page (and its workers) shows in the test's output.
  p.on('console', (m) => m.type() === 'error' && console.error(`page: ${m.text()}`))
  p.on('pageerror', (e) => console.error(`page error: ${e.message}`))
  p.on('worker', (w) => w.on('console', (m) => console.error(`worker: ${m.text()}`)))
  await loadPage(p, url)
  await p.getByTestId('go-to-connection').click()
  await p.getByTestId('quick-port').fill(String(daemon.port))
  await p.locator('#quick-token').fill(daemon.token)
  await p.getByTestId('quick-connect-button').click()
  await p.getByTestId('connection-indicator').waitFor()
  await p.getByTestId('nav-notes').click()
  await p.getByTestId('notes-page').waitFor()
  // A new page session starts with the file list folded away.
  await p.getByTestId('notes-show-tree').click()
  await p.getByTestId('notes-tree').waitFor()
}

/** The file of the vault whose path ends in `rel`, found in the daemon's folders. */
function vaultFile(rel) {
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name)
      const s = statSync(p, { throwIfNoEntry: false })
      if (!s) continue
      if (s.isDirectory()) {
        const found = walk(p)
        if (found) return found
      } else if (p.endsWith(`/vault/${rel}`)) return p
    }
    return null
  }
  return walk(join(home.home, 'daemon'))
}
async function untilFile(rel, pred, what) {
  const deadline = Date.now() + WAIT_MS
  let text = null
  while (Date.now() < deadline) {
    const f = vaultFile(rel)
    text = f && readText(f)
    if (text !== null && pred(text)) return text
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`timed out waiting for ${what} (${rel}: ${JSON.stringify(text)})`)
}

const editor = (p) => p.getByTestId('note-source').locator('.cm-content')
/** Puts `text` at the end of the open note, as one input (no bracket closing). */
async function append(p, text) {
  await editor(p).click()
  await p.keyboard.press('Control+End')
  await p.keyboard.insertText(text)
}
const row = (p, path) => p.getByTestId('notes-tree').locator(`[data-path="${path}"]`)

before(async () => {
  daemon = await startDaemon(arg('veskd'), home)
  hosts = [await startDevHost(arg('app'), home), await startDevHost(arg('app'), home, 'app2')]
  ;({ browser } = await launchBrowser().then(async (b) => {
    page = await b.context.newPage()
    // Another device: its own page, its own app core and connection.
    other = await (await desktopContext(b.browser, { tap: false })).newPage()
    return b
  }))
  await page.addInitScript(holdSavesInPage)
  await connect(page, hosts[0].url)
})

after(async () => {
  await browser?.close()
  for (const h of hosts) await h?.stop()
  await daemon?.stop()
  home.remove()
})

test('a note renders its wiki link, callout, formula and diagram', async () => {
  await page.getByTestId('notes-new').click()
  await page.getByTestId('notes-path-input').fill('first')
  await page.getByRole('button', { name: 'Create', exact: true }).click()
  await row(page, 'first.md').waitFor()
  await editor(page).waitFor()
  await append(page, [
    '# First note',
    '',
    'See [[first]] for more.',
    '',
    '> [!warning] Careful',
    '> The callout body.',
    '',
    'Energy is $E = mc^2$.',
    '',
    '```mermaid',
    'graph TD',
    '  A[Start] --> B[End]',
    '```',
    '',
  ].join('\n'))
  const preview = page.getByTestId('note-preview')
  await preview.locator('.note-wikilink').filter({ hasText: 'first' }).waitFor()
  await preview.locator('.note-callout-warning .note-callout-title').filter({ hasText: 'Careful' }).waitFor()
  await preview.locator('.note-callout-body').filter({ hasText: 'The callout body.' }).waitFor()
  await preview.locator('.katex').first().waitFor()
  // KaTeX's rules came with the math as one style element, not in the host
  // page's own rules, and the fonts they name are the page's own files.
  const math = await page.evaluate(async () => {
    const sheetRules = [...document.styleSheets].filter((s) => s.ownerNode?.tagName === 'LINK' || s.ownerNode?.hasAttribute('data-first-screen')).flatMap((s) => [...s.cssRules])
    const faces = await document.fonts.load('1em KaTeX_Main')
    return {
      sheetRules: sheetRules.filter((r) => r.cssText.includes('.katex')).length,
      styles: [...document.querySelectorAll('style')].filter((s) => s.textContent.includes('.katex-display')).length,
      font: getComputedStyle(document.querySelector('[data-testid="note-preview"] .katex')).fontFamily,
      loaded: faces.filter((f) => f.status === 'loaded').length,
    }
  })
  assert.equal(math.sheetRules, 0)
  assert.equal(math.styles, 1)
  assert.match(math.font, /KaTeX_Main/)
  assert.ok(math.loaded > 0, "KaTeX's main font loaded")
  await preview.locator('.note-mermaid svg').first().waitFor()
  assert.match(await preview.locator('.note-mermaid svg').first().textContent(), /Start/)
  // Saved on its own, as written.
  await untilFile('first.md', (t) => t.includes('graph TD') && t.includes('[[first]]'), 'the autosave')
  await shot(page, 'rendered')
})

test('a broken diagram leaves nothing outside its block; code is coloured and property-named headings keep their anchors', async () => {
  await page.getByTestId('notes-new').click()
  await page.getByTestId('notes-path-input').fill('broken')
  await page.getByRole('button', { name: 'Create', exact: true }).click()
  await row(page, 'broken.md').waitFor()
  await editor(page).waitFor()
  await append(page, [
    '# Images',
    '',
    '## Links',
    '',
    '<img name="cookie" src="x.png"><form id="f"><input name="q"></form>',
    '',
    '```js',
    'const answer = 42',
    '```',
    '',
    '```mermaid',
    'graph TD',
    '  A[Start] -->',
  ].join('\n'))
  // Typed a key at a time, as a diagram is written: each render may fail.
  await page.keyboard.type(' B[E', { delay: 20 })
  const preview = page.getByTestId('note-preview')
  await preview.locator('.note-mermaid-error').first().waitFor()
  await page.keyboard.insertText('nd]\n```\n')
  await preview.locator('.note-mermaid svg').first().waitFor()
  await untilFile('broken.md', (t) => t.includes('B[End]'), 'the autosave')
  const outside = await page.evaluate(() =>
    [...document.querySelectorAll('body svg, body [id^="dnote-mermaid"]')].filter((el) => !el.closest('[data-testid="note-preview"]') && /error|Syntax/i.test(el.textContent ?? '')).length)
  assert.equal(outside, 0, 'no error drawing outside the preview')
  assert.deepEqual(await preview.locator('h1, h2').evaluateAll((hs) => hs.map((h) => h.id)), ['images', 'links'])
  // The sanitiser still keeps names that could shadow the document's own.
  assert.equal(await preview.locator('img[name], form').count(), 0)
  const colours = await preview.locator('code.hljs .hljs-keyword').first().evaluate((k) => [getComputedStyle(k).color, getComputedStyle(k.closest('code')).color])
  assert.notEqual(colours[0], colours[1], 'keywords have a colour of their own')
  await shot(page, 'broken-diagram')
})

test('a misspelled word is underlined in English and in German', async () => {
  await page.getByTestId('notes-new').click()
  await page.getByTestId('notes-path-input').fill('spelling')
  await page.getByRole('button', { name: 'Create', exact: true }).click()
  await editor(page).waitFor()
  await append(page, 'We recieve the house. Wir kaufen das Hauss.\n')
  if (!(await page.getByTestId('spell-toggle').isChecked())) await page.getByTestId('spell-toggle').check()
  const setLanguages = async (want) => {
    for (const code of ['cs', 'en', 'de']) {
      const b = page.getByTestId(`spell-lang-${code}`)
      const on = (await b.getAttribute('class')).includes(' on')
      if (on !== want.includes(code)) await b.click()
    }
  }
  const marked = (word) => page.getByTestId('note-source').locator('.cm-spell-error', { hasText: new RegExp(`^${word}$`) })

  await setLanguages(['en'])
  await marked('recieve').waitFor()
  await marked('kaufen').waitFor() // not English either
  assert.equal(await marked('house').count(), 0)
  await shot(page, 'spelling-en')

  await setLanguages(['de'])
  await marked('Hauss').waitFor()
  await marked('recieve').waitFor()
  await marked('kaufen').waitFor({ state: 'detached' })
  assert.equal(await marked('Wir').count(), 0)
  await shot(page, 'spelling-de')
})

test('a note is renamed and moved into a folder', async () => {
  await row(page, 'first.md').hover()
  await page.getByRole('button', { name: 'Actions for first.md' }).click()
  await page.getByRole('menuitem', { name: 'Rename' }).click()
  // The name is selected up to its extension.
  const input = page.getByTestId('notes-path-input')
  assert.equal(await input.inputValue(), 'first.md')
  await page.waitForFunction(() => {
    const el = document.querySelector('[data-testid="notes-path-input"]')
    return el === document.activeElement && el.value.slice(el.selectionStart, el.selectionEnd) === 'first'
  })
  await input.fill('renamed.md')
  await page.getByRole('button', { name: 'Rename', exact: true }).click()
  await row(page, 'renamed.md').waitFor()
  await row(page, 'first.md').waitFor({ state: 'detached' })
  await untilFile('renamed.md', (t) => t.includes('# First note'), 'the renamed note')

  await page.getByTitle('New folder').click()
  await page.getByTestId('notes-path-input').fill('archive')
  await page.getByRole('button', { name: 'Create', exact: true }).click()
  await row(page, 'archive').waitFor()
  await row(page, 'renamed.md').dragTo(row(page, 'archive'))
  await row(page, 'archive/renamed.md').waitFor()
  await row(page, 'renamed.md').waitFor({ state: 'detached' })
  await untilFile('archive/renamed.md', (t) => t.includes('# First note'), 'the moved note')
  assert.equal(vaultFile('renamed.md'), null)
  await shot(page, 'moved')

  // The folder's own menu, by right click: a new note there starts in it.
  await row(page, 'archive').click({ button: 'right' })
  const menu = page.getByTestId('notes-context-menu')
  const items = await menu.getByRole('menuitem').allTextContents()
  assert.deepEqual(items, ['New note here', 'New folder here', 'Collapse folder', 'Collapse all', 'Expand all', 'Copy path', 'Copy full path', 'Rename', 'Delete'])
  await shot(page, 'row-menu')
  await menu.getByRole('menuitem', { name: 'New note here' }).click()
  assert.equal(await page.getByTestId('notes-path-input').inputValue(), 'archive/')
  await page.getByTestId('notes-path-input').fill('archive/menu note')
  await page.getByRole('button', { name: 'Create', exact: true }).click()
  await row(page, 'archive/menu note.md').waitFor()
  await untilFile('archive/menu note.md', () => true, 'the note made from the folder menu')
})

test('the file list is as wide as it is dragged, and keeps that width', async () => {
  const tree = page.getByTestId('notes-tree')
  assert.equal(await tree.evaluate((el) => el.style.width), '256px')
  const handle = (await page.getByTestId('notes-tree-handle').boundingBox())
  const y = handle.y + handle.height / 2
  await page.mouse.move(handle.x + handle.width / 2, y)
  await page.mouse.down()
  await page.mouse.move(handle.x + handle.width / 2 + 60, y, { steps: 4 })
  await page.mouse.move(handle.x + handle.width / 2 + 400, y, { steps: 4 })
  await page.mouse.up()
  // Clamped to 480 and stored when the drag ends.
  assert.equal(await tree.evaluate((el) => el.style.width), '480px')
  assert.equal(await page.evaluate(() => localStorage.getItem('vesk-notes-tree-width')), '480')
  await shot(page, 'tree-wide')
  await page.evaluate(() => localStorage.setItem('vesk-notes-tree-width', '256'))
})

test('search in notes: the key opens it, arrows move through hits with their preview, Enter opens the line', async () => {
  await page.getByTestId('notes-new').click()
  await page.getByTestId('notes-path-input').fill('search/plan')
  await page.getByRole('button', { name: 'Create', exact: true }).click()
  await editor(page).waitFor()
  await page.getByTestId('note-path').filter({ hasText: 'search/plan.md' }).waitFor()
  await append(page, '# Plan\nalpha line one\nbeta line two\nalpha line three\n')
  await untilFile('search/plan.md', (t) => t.includes('alpha line three'), 'the plan note')
  await page.getByTestId('note-pane').locator('.note-dirty').waitFor({ state: 'detached' })

  await page.locator('.notes-header h1').click()
  await page.keyboard.press('Control+Shift+F')
  const dialog = page.getByTestId('notes-search')
  await dialog.waitFor()
  const field = dialog.getByTestId('notes-search-input')
  assert.ok(await field.evaluate((el) => el === document.activeElement), 'the field has the focus')
  await dialog.getByText('Type to search the contents of every note in the vault.').waitFor()
  await field.pressSequentially('alpha')
  await dialog.getByText('2 results', { exact: true }).waitFor()
  const hits = dialog.getByTestId('notes-search-hit')
  assert.equal(await hits.count(), 2)
  assert.deepEqual(await hits.locator('mark').allTextContents(), ['alpha', 'alpha'])
  const preview = dialog.getByTestId('notes-search-preview')
  // The first hit is selected and previewed with its context and numbers.
  assert.equal(await hits.nth(0).getAttribute('aria-selected'), 'true')
  await preview.getByText('search/plan.md').waitFor()
  await preview.locator('.hit').filter({ hasText: 'alpha line one' }).waitFor()
  assert.match(await preview.locator('.hit .notes-line-no').textContent(), /^2$/)
  await shot(page, 'search')
  await field.press('ArrowDown')
  assert.equal(await hits.nth(1).getAttribute('aria-selected'), 'true')
  await preview.locator('.hit').filter({ hasText: 'alpha line three' }).waitFor()
  assert.match(await preview.locator('.hit .notes-line-no').textContent(), /^4$/)
  await field.press('ArrowDown') // clamped at the last hit
  assert.equal(await hits.nth(1).getAttribute('aria-selected'), 'true')
  await field.press('ArrowUp')
  assert.equal(await hits.nth(0).getAttribute('aria-selected'), 'true')
  await field.press('ArrowDown')
  await field.press('Enter')
  await dialog.waitFor({ state: 'detached' })
  // The note opens with the caret on the hit's line.
  await page.getByTestId('note-source').locator('.cm-activeLine').filter({ hasText: 'alpha line three' }).waitFor()
})

test('the notes key bindings rename and delete the open note', async () => {
  await page.locator('.notes-header h1').click()
  await page.keyboard.press('F2')
  const input = page.getByTestId('notes-path-input')
  await page.getByTestId('notes-path-dialog').getByText('Rename note').waitFor()
  assert.equal(await input.inputValue(), 'search/plan.md')
  await page.keyboard.press('Escape')
  await page.getByTestId('notes-path-dialog').waitFor({ state: 'detached' })

  await page.locator('.notes-header h1').click()
  await page.keyboard.press('Delete')
  await page.getByText('Delete the note "search/plan.md"? This cannot be undone.').waitFor()
  await shot(page, 'delete-key')
  await page.getByRole('button', { name: 'Delete', exact: true }).click()
  await row(page, 'search/plan.md').waitFor({ state: 'detached' })
  await page.getByTestId('notes-tabs').getByText('plan.md').waitFor({ state: 'detached' })
  assert.notEqual(await page.getByTestId('note-path').textContent(), 'search/plan.md')
  assert.equal(vaultFile('search/plan.md'), null)
})

test('two pages editing one note: the second save shows the conflict and nothing is lost', async () => {
  await connect(other, hosts[1].url)
  // A page that never stored its folded folders opens the vault folded.
  await row(other, 'archive').waitFor()
  assert.equal(await row(other, 'archive/renamed.md').count(), 0)
  await row(other, 'archive').click()
  for (const p of [page, other]) {
    await row(p, 'archive/renamed.md').click()
    await editor(p).filter({ hasText: 'First note' }).waitFor()
  }
  // Both change the note before either save arrives.
  await holdSaves(page)
  await append(page, 'Added on the first device.\n')
  await append(other, 'Added on the second device.\n')
  await releaseSaves(page)
  const conflicted = await Promise.race(
    [page, other].map((p) => p.getByTestId('note-conflict').waitFor().then(() => p)),
  )
  const winner = conflicted === page ? other : page
  const mine = conflicted === page ? 'Added on the first device.' : 'Added on the second device.'
  const theirs = conflicted === page ? 'Added on the second device.' : 'Added on the first device.'
  await shot(conflicted, 'conflict')
  // The saved version is on disk, the other still in its editor.
  const saved = await untilFile('archive/renamed.md', (t) => t.includes(theirs), 'the first save')
  assert.ok(!saved.includes(mine))
  assert.match(await editor(conflicted).textContent(), new RegExp(mine))
  assert.equal(await winner.getByTestId('note-conflict').count(), 0)
})

test('on a phone every button of the notes header is on screen', async () => {
  await page.setViewportSize({ width: 412, height: 915 })
  try {
    await page.getByTestId('notes-chat').waitFor()
    const outside = await page.locator('.notes-header button').evaluateAll((buttons) =>
      buttons.filter((b) => b.getBoundingClientRect().right > window.innerWidth).map((b) => b.textContent.trim()))
    assert.deepEqual(outside, [])
    await shot(page, 'phone-header')
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 })
  }
})

test('the vault node picker names the connected node, and Chat starts a notes chat about the open note', async () => {
  // The vault's own node is chosen: the picker shows that entry.
  await page.getByTestId('notes-node').filter({ hasText: /^Connected: / }).waitFor()
  await page.getByTestId('notes-chat').click()
  await page.getByTestId('new-chat-dialog').waitFor()
  await page.waitForURL((u) => u.pathname.endsWith('/chats') && !u.search.includes('new='))
  await shot(page, 'notes-chat')
})
