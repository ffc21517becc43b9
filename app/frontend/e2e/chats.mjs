// The chats page end to end: Chromium, vesk-app's development host and a
// private veskd whose `claude` is a fake on PATH (e2e/fixtures/claude), so
// no account and no network is needed. Every step waits for what it
// expects; a wide limit only guards against a hang.
//   node e2e/chats.mjs --app BIN/vesk-app --veskd BIN/veskd
// Screenshots go to $VESK_E2E_OUT (default: e2e-output/ beside this file).
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, chooseOption, connectPage, createProjectInNewSession, launchBrowser, loadPage, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const WAIT_MS = waitLimit(60_000)
const OUT = process.env.VESK_E2E_OUT || join(here, '..', 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-chats-e2e-')
const work = join(home.home, 'work')
mkdirSync(work, { recursive: true })
writeFileSync(join(work, 'notes.txt'), 'the notes')
// The daemon's agents find the fake first and keep their files in the private home.
process.env.PATH = `${join(here, 'fixtures')}:${process.env.PATH}`
process.env.HOME = home.home
let daemon, host, browser, page

const shot = (name) => page.screenshot({ path: join(OUT, `chats-${name}.png`), fullPage: true })

before(async () => {
  daemon = await startDaemon(arg('veskd'), home)
  host = await startDevHost(arg('app'), home)
  ;({ browser } = await launchBrowser().then(async (b) => {
    page = await b.context.newPage()
    page.setDefaultTimeout(WAIT_MS)
    return b
  }))
  await loadPage(page, host.url)
  await connectPage(page, daemon)
})

after(async () => {
  await browser?.close()
  await host?.stop()
  await daemon?.stop()
  home.remove()
})

async function newChat(title) {
  await page.getByTestId('chats-tree-new').click()
  await page.getByTestId('new-chat-dialog').waitFor()
  await page.getByTestId('new-chat-title').fill(title)
  await page.getByTestId('new-chat-create').click()
  await page.getByTestId('chat-title').filter({ hasText: title }).waitFor()
}
async function send(text) {
  await page.getByTestId('chat-message').fill(text)
  await page.getByTestId('chat-message').press('Enter')
}

test('a chat streams its answer as Markdown with highlighted code and a typeset formula; its markup runs nothing', async () => {
  await newChat('First chat')
  await send('markdown please')
  const turn = page.getByTestId('chat-agent-turn').last()
  await turn.locator('.code-block .hljs-keyword').first().waitFor()
  await turn.locator('.katex').first().waitFor()
  assert.equal(await turn.locator('.code-block code').first().textContent(), 'const answer: number = 42')
  // The tool call is one step, shown on demand.
  await turn.getByText('1 step · Read').click()
  await turn.getByTestId('chat-tool-use').filter({ hasText: 'Read' }).waitFor()
  // The answer's script and handler stayed text.
  assert.equal(await turn.locator('script, img, [onerror]').count(), 0)
  assert.equal(await page.evaluate(() => window.__pwned), undefined)
  assert.match(await turn.textContent(), /<script>window.__pwned = 1<\/script>/)
  await shot('answer')
})

test('a tool call and its permission request show; approving lets the turn finish', async () => {
  await send('approval please')
  const turn = page.getByTestId('chat-agent-turn').last()
  const ask = page.getByTestId('chat-permission')
  await ask.waitFor()
  assert.match(await ask.textContent(), /The agent needs your approval to use:/)
  assert.match(await ask.textContent(), /Bash/)
  assert.match(await ask.textContent(), /ls -la/)
  assert.match(await ask.textContent(), /List the folder/)
  await shot('permission')
  await ask.getByRole('button', { name: 'Allow & continue' }).click()
  await turn.getByText('approved and listed').waitFor()
  await ask.waitFor({ state: 'detached' })
  await page.getByTestId('chat-working').waitFor({ state: 'detached' })
  // The tool call that was allowed is one of the turn's steps.
  await turn.getByText(/1 step · Bash/).click()
  await turn.getByTestId('chat-tool-use').filter({ hasText: 'Bash' }).waitFor()
  await shot('approved')
})

test('an attached file shows its status', async () => {
  await page.getByTestId('chat-attach').click()
  // The picker in its context mode: walk to the folder, tick the file, add it.
  const picker = page.getByTestId('fs-picker')
  await picker.getByText('Attach context').waitFor()
  await picker.getByRole('button', { name: 'Type a path' }).click()
  await page.getByTestId('fs-typed-path').fill(work)
  await page.getByTestId('fs-typed-path').press('Enter')
  await page.getByTestId('fs-toggle-notes.txt').click()
  await page.getByTestId('fs-picked-item').filter({ hasText: 'notes.txt' }).waitFor()
  await shot('attach-picker')
  await page.getByTestId('fs-add').click()
  await page.getByTestId('chat-attachment').filter({ hasText: 'notes.txt' }).getByText('On the node running this chat').waitFor()
  await shot('attachment')
})

test('a running turn is stopped and the conversation stays', async () => {
  await send('hang on')
  await page.getByTestId('chat-working').waitFor()
  await page.getByTestId('chat-stop').click()
  await page.getByTestId('chat-working').waitFor({ state: 'detached' })
  assert.ok(await page.getByTestId('chat-user-message').filter({ hasText: 'markdown please' }).count())
  await shot('stopped')
})

test('a provider that needs a login shows the banner; the dialog signs in and clears it', async () => {
  await newChat('Login chat')
  await send('login please')
  await page.getByTestId('agent-sign-in-banner').waitFor()
  await shot('sign-in-banner')
  await page.getByTestId('agent-sign-in').click()
  await page.getByTestId('agent-sign-in-dialog').waitFor()
  await page.getByTestId('sign-in-code').fill('good-code')
  await page.getByRole('button', { name: 'Done' }).click()
  await page.getByText('Signed in. Send your message again.').waitFor()
  await page.getByTestId('agent-sign-in-banner').waitFor({ state: 'detached' })
})

test('an agent that finishes while its chat is not in view raises a notification that opens the chat', async () => {
  await send('login again')
  // Away from the chat: the toast is the page's notification either way.
  await page.getByTestId('nav-sessions').click()
  // The development host has no desktop: the page's own notification shows.
  const toast = page.locator('[data-sonner-toast]').filter({ hasText: 'finished' }).last()
  await toast.waitFor()
  // A toast leaves after 4 s unless the pointer rests on it.
  await toast.hover()
  await shot('notification')
  await toast.getByRole('button', { name: 'Open' }).click()
  await page.getByTestId('chat-title').filter({ hasText: 'Login chat' }).waitFor()
  await page.getByText('signed in and answering').first().waitFor()
})

test('an agent session started from the new-session dialog shows its transcript', async () => {
  await page.getByTestId('nav-sessions').click()
  await page.getByTestId('new-session').click()
  await page.getByTestId('new-session-dialog').waitFor()
  await page.getByTestId('new-session-kind-agent').check()
  await createProjectInNewSession(page, 'agent-work', work)
  await page.getByRole('button', { name: 'Create', exact: true }).click()
  await page.getByTestId('agent-chat').waitFor()
  await page.getByPlaceholder('Message the agent…').fill('markdown from a session')
  await page.getByPlaceholder('Message the agent…').press('Enter')
  await page.getByTestId('agent-chat').locator('.code-block .hljs-keyword').first().waitFor()
  // The daemon's record of the prompt and the page's own echo are one message.
  assert.equal(await page.getByTestId('chat-user-message').filter({ hasText: 'markdown from a session' }).count(), 1)
  await shot('agent-session')
  await page.setViewportSize({ width: 412, height: 915 })
  await shot('agent-session-phone')
  await page.setViewportSize({ width: 1280, height: 800 })
})

test('a chat whose agent program is missing shows why and ends the start', async () => {
  await page.getByTestId('chats-tree-new').click()
  await page.getByTestId('new-chat-dialog').waitFor()
  await page.getByTestId('new-chat-title').fill('Codex chat')
  // No codex on the daemon's PATH here.
  await chooseOption(page.getByTestId('new-chat-provider'), { value: 'codex' })
  await shot('new-chat-dialog')
  await page.getByTestId('new-chat-create').click()
  await page.getByTestId('chat-title').filter({ hasText: 'Codex chat' }).waitFor()
  await send('hello codex')
  await page.getByText('No such file or directory').first().waitFor()
  await page.getByTestId('chat-stopped').waitFor()
  assert.equal(await page.getByTestId('chat-working').count(), 0)
  assert.equal(await page.getByTestId('chat-stop').count(), 0)
  await shot('missing-provider')
  // A phone: the header's actions fold into one menu.
  await page.setViewportSize({ width: 412, height: 915 })
  await page.getByTestId('chat-actions').click()
  await page.getByRole('menuitem', { name: 'Rename chat' }).waitFor()
  await shot('chat-actions-phone')
  // A toast there leaves the composer along the bottom free.
  await page.getByRole('menuitem', { name: 'Chat settings' }).click()
  await page.getByRole('button', { name: 'Save as default' }).click()
  const toast = page.locator('[data-sonner-toast]').filter({ hasText: 'Saved as the default' }).last()
  await toast.waitFor()
  await page.keyboard.press('Escape')
  await page.getByRole('button', { name: 'Save as default' }).waitFor({ state: 'detached' })
  // Where it comes to rest, once its entry has played.
  await toast.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)))
  const [placed, composer] = await Promise.all([toast.boundingBox(), page.getByTestId('chat-composer').boundingBox()])
  assert.ok(placed.y + placed.height <= composer.y || composer.y + composer.height <= placed.y,
    `the toast ${JSON.stringify(placed)} covers the composer ${JSON.stringify(composer)}`)
  await shot('toast-phone')
  await page.setViewportSize({ width: 1280, height: 800 })
})
