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
import { launchBrowser, privateHome, readText, startDaemon, startDevHost } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const arg = (name) => {
  const i = process.argv.indexOf(`--${name}`)
  return i > 0 ? process.argv[i + 1] : process.env[`VESK_E2E_${name.toUpperCase()}`]
}
const WAIT_MS = Number(process.env.VESK_E2E_WAIT_MS) || 60_000
const OUT = process.env.VESK_E2E_OUT || join(here, '..', 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-notes-e2e-')
process.env.HOME = home.home
let daemon, hosts = [], browser, page, other

const shot = (p, name) => p.screenshot({ path: join(OUT, `notes-${name}.png`), fullPage: true })

async function connect(p, url) {
  p.setDefaultTimeout(WAIT_MS)
  // What went wrong in the page (and its workers) shows in the test's output.
  p.on('console', (m) => m.type() === 'error' && console.error(`page: ${m.text()}`))
  p.on('pageerror', (e) => console.error(`page error: ${e.message}`))
  p.on('worker', (w) => w.on('console', (m) => console.error(`worker: ${m.text()}`)))
  await p.goto(url)
  await p.getByTestId('go-to-connection').click()
  await p.getByTestId('quick-port').fill(String(daemon.port))
  await p.locator('#quick-token').fill(daemon.token)
  await p.getByTestId('quick-connect-button').click()
  await p.getByTestId('connection-indicator').waitFor()
  await p.getByTestId('nav-notes').click()
  await p.getByTestId('notes-page').waitFor()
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
    other = await (await b.browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage()
    return b
  }))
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
  await preview.locator('.note-mermaid svg').first().waitFor()
  assert.match(await preview.locator('.note-mermaid svg').first().textContent(), /Start/)
  // Saved on its own, as written.
  await untilFile('first.md', (t) => t.includes('graph TD') && t.includes('[[first]]'), 'the autosave')
  await shot(page, 'rendered')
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
  await page.getByRole('button', { name: 'Rename first.md' }).click()
  await page.getByTestId('notes-path-input').fill('renamed.md')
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
})

test('two pages editing one note: the second save shows the conflict and nothing is lost', async () => {
  await connect(other, hosts[1].url)
  for (const p of [page, other]) {
    await row(p, 'archive/renamed.md').click()
    await editor(p).filter({ hasText: 'First note' }).waitFor()
  }
  // Both change the note before either save arrives.
  await append(page, 'Added on the first device.\n')
  await append(other, 'Added on the second device.\n')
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

test('the vault node picker names the connected node, and Chat starts a notes chat about the open note', async () => {
  await page.getByTestId('notes-node').locator('option').first().filter({ hasText: /^Connected: / }).waitFor({ state: 'attached' })
  await page.getByTestId('notes-chat').click()
  await page.getByTestId('new-chat-dialog').waitFor()
  await page.waitForURL((u) => u.pathname.endsWith('/chats') && !u.search.includes('new='))
  await shot(page, 'notes-chat')
})
