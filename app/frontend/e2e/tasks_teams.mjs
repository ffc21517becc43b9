// The Tasks and Teams pages against the real chain (veskd <- app core <-
// development host <- Chromium), with a stand-in `claude` on the daemon's
// PATH (the daemon tests' fake provider) and a real git repository. Each
// step waits for what it expects; a wide limit guards against a hang only.
// Screenshots go to VESK_E2E_OUT (else ./e2e-output).
//   node e2e/tasks_teams.mjs --app BIN/vesk-app --veskd BIN/veskd --vesk BIN/vesk --fake-claude FILE
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, chooseOption, connectPage, launchBrowser, openWatchedPage, pageCheck, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const WAIT_MS = waitLimit(90_000)
const OUT = resolve(process.env.VESK_E2E_OUT || 'e2e-output')
mkdirSync(OUT, { recursive: true })
const home = privateHome('vesk-tasks-teams-e2e-')
const bin = join(home.home, 'bin')
const repo = join(home.home, 'repo')
let daemon, host, browser, page
const consoleLines = []

function git(...args) {
  return execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8', env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null' } })
}
const shot = (name) => page.screenshot({ path: join(OUT, `tasks-teams-${name}.png`), fullPage: true })

const check = pageCheck(test, () => page, consoleLines, shot)
async function toastWith(text) {
  await page.locator('[data-sonner-toast]', { hasText: text }).first().waitFor()
  return page.locator('[data-sonner-toast]', { hasText: text }).first().textContent()
}
const nav = async (id) => {
  await page.getByTestId(`nav-${id}`).first().click()
  await page.getByTestId(`${id}-view`).waitFor()
}

before(async () => {
  // The fake provider as `claude`, and `vesk` for the team tool server.
  mkdirSync(bin, { recursive: true })
  writeFileSync(join(bin, 'claude'), `#!/bin/sh\nexec node ${resolve(arg('fake-claude'))} "$@"\n`)
  chmodSync(join(bin, 'claude'), 0o755)
  symlinkSync(resolve(arg('vesk')), join(bin, 'vesk'))
  process.env.PATH = `${bin}:${process.env.PATH}`
  for (const k of ['AUTHOR', 'COMMITTER']) {
    process.env[`GIT_${k}_NAME`] = 'Worker'
    process.env[`GIT_${k}_EMAIL`] = 'worker@example.invalid'
  }
  mkdirSync(repo, { recursive: true })
  git('init', '-q', '-b', 'main')
  writeFileSync(join(repo, 'README'), 'e2e\n')
  git('add', '.')
  git('commit', '-q', '-m', 'first')

  daemon = await startDaemon(arg('veskd'), home)
  host = await startDevHost(arg('app'), home)
  ;({ browser } = await launchBrowser())
  page = await openWatchedPage(browser, host.url, consoleLines, WAIT_MS)
  await connectPage(page, daemon)
})

after(async () => {
  await browser?.close()
  await host?.stop()
  await daemon?.stop()
  home.remove()
})

async function createTask({ name, command, schedule, cron, interval }) {
  await page.getByTestId('tasks-new').click()
  const dialog = page.getByTestId('task-dialog')
  await dialog.getByTestId('task-name').fill(name)
  await dialog.getByTestId('task-working-dir').fill(repo)
  await dialog.getByTestId('task-command').fill(command)
  await chooseOption(dialog.getByTestId('task-schedule'), { value: schedule })
  if (cron) await dialog.getByTestId('task-cron').fill(cron)
  if (interval) await dialog.getByTestId('task-interval').fill(String(interval))
  if (cron) await dialog.getByTestId('task-cron-preview').waitFor()
  await dialog.getByTestId('task-submit').click()
  await toastWith('Task created')
  const row = page.locator(`[data-task-name="${name}"]`)
  await row.waitFor()
  return row
}
const runsOf = () => page.getByTestId('task-run-history').locator('.task-run')

check('tasks of each schedule are created from the page; their runs show exit code and output; trigger, cancel and delete work', async () => {
  await nav('tasks')
  await page.getByText('No tasks yet').waitFor()
  // The view's "N" is the view's own: the new-task dialog, not the page's way to Sessions.
  await page.locator('body').focus()
  await page.keyboard.press('n')
  await page.getByTestId('task-dialog').waitFor()
  assert.match(page.url(), /\/tasks/)
  // A select of the dialog pressed open while another field has focus: its
  // list takes focus and the pointer over the dialog, and Escape closes the
  // list only, giving focus back to the select.
  const dialog = page.getByTestId('task-dialog')
  await dialog.getByTestId('task-name').focus()
  await dialog.getByTestId('task-schedule').click()
  await page.getByRole('listbox').locator('[role="option"][data-value="cron"]').hover()
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-value') === 'cron')
  await page.keyboard.press('Escape')
  await page.getByRole('listbox').waitFor({ state: 'detached' })
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'task-schedule')
  assert.equal(await dialog.count(), 1)
  await page.keyboard.press('Escape')
  await page.getByTestId('task-dialog').waitFor({ state: 'detached' })

  // A one-shot runs at once; its failing run shows its code and output.
  const once = await createTask({ name: 'once', command: 'echo one-shot-out; echo on-stderr >&2; exit 3', schedule: 'one_shot' })
  await once.getByTestId('task-status').filter({ hasText: 'Failed' }).waitFor()
  await once.getByTestId('task-history').click()
  const first = runsOf().first()
  await first.getByTestId('run-exit').filter({ hasText: 'exit 3' }).waitFor()
  const output = await first.getByTestId('run-output').textContent()
  assert.match(output, /one-shot-out/)
  assert.match(output, /on-stderr/)
  await shot('task-run-output')

  // An interval task waits for its slot; "Run now" runs it here and now.
  const hourly = await createTask({ name: 'hourly', command: 'echo interval-out', schedule: 'interval', interval: 3600 })
  assert.equal((await hourly.getByTestId('task-schedule-text').textContent()).trim(), 'Every 1h')
  await hourly.getByTestId('task-history').click()
  await page.getByText('Run history (0)').waitFor()
  await hourly.getByTestId('task-trigger').click()
  await toastWith('Task "hourly" triggered')
  await runsOf().first().getByTestId('run-exit').filter({ hasText: 'exit 0' }).waitFor()
  await runsOf().first().getByTestId('run-output').filter({ hasText: 'interval-out' }).waitFor()

  // A cron task started by hand and cancelled while it runs.
  const yearly = await createTask({ name: 'yearly', command: 'sleep 300', schedule: 'cron', cron: '0 0 0 1 1 *' })
  assert.equal((await yearly.getByTestId('task-schedule-text').textContent()).trim(), 'Cron: 0 0 0 1 1 *')
  await yearly.getByTestId('task-history').click()
  await yearly.getByTestId('task-trigger').click()
  await yearly.getByTestId('task-status').filter({ hasText: 'Running' }).waitFor()
  await runsOf().first().and(page.locator('[data-run-status="running"]')).waitFor()
  await shot('task-running')
  await yearly.getByTestId('task-cancel').click()
  await toastWith('Task "yearly" cancelled')
  await runsOf().first().and(page.locator('[data-run-status="cancelled"]')).waitFor()
  await shot('tasks-table')

  for (const name of ['once', 'hourly', 'yearly']) {
    await page.locator(`[data-task-name="${name}"]`).getByTestId('task-delete').click()
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click()
    await page.locator(`[data-task-name="${name}"]`).waitFor({ state: 'detached' })
  }
  await page.getByText('No tasks yet').waitFor()
})

async function newTeam(name, kind) {
  await page.getByTestId('teams-new').click()
  const dialog = page.getByTestId('new-team-dialog')
  await dialog.getByTestId('team-name').fill(name)
  await dialog.getByTestId('team-dir').fill(repo)
  await chooseOption(dialog.getByTestId('team-agent-kind'), { value: kind })
  await dialog.getByTestId('team-create').click()
  return dialog
}
async function addWorker(name) {
  await page.getByTestId('team-add-worker').click()
  const dialog = page.getByTestId('add-worker-dialog')
  await dialog.getByTestId('worker-name').fill(name)
  await dialog.getByTestId('worker-add').click()
  await toastWith('Vesk worker added')
  await dialog.waitFor({ state: 'detached' })
}
async function tell(worker, text) {
  await chooseOption(page.getByTestId('team-chat-target'), { label: worker })
  await page.getByTestId('team-chat-input').fill(text)
  await page.getByTestId('team-chat-send').click()
  await page.getByTestId('team-message').filter({ hasText: text.split('\n')[0] }).first().waitFor()
}

check('a team whose provider is missing shows the error at creation and leaves no team', async () => {
  await nav('teams')
  const dialog = await newTeam('nobody', 'open_code')
  const text = await toastWith('Failed to create team')
  assert.match(text, /no program `opencode` on the daemon's PATH/)
  await shot('team-missing-provider')
  await dialog.getByRole('button', { name: 'Cancel' }).click()
  assert.equal(await page.locator('[data-team-name="nobody"]').count(), 0)
})

check('a team with a leader and two workers on a real repository: results arrive, the merge is previewed and run, deletion removes the worktrees', async () => {
  await nav('teams')
  await newTeam('crew', 'claude')
  await toastWith('Team created')
  const card = page.locator('[data-team-name="crew"]')
  await card.getByTestId('team-status').filter({ hasText: 'Active' }).waitFor()
  await card.click()
  await page.getByTestId('team-detail').waitFor()

  await addWorker('one')
  await addWorker('two')
  const rows = page.locator('[data-testid^="worker-row-"]')
  await rows.nth(1).waitFor()
  await tell('crew · one', 'FAKE write one.txt hello\nFAKE report true wrote one.txt')
  await tell('crew · two', 'FAKE write two.txt world\nFAKE report true wrote two.txt')
  for (const i of [0, 1]) await rows.nth(i).and(page.locator('[data-result-state="success"]')).waitFor()
  await rows.nth(0).locator('.worker-row').click()
  await page.getByTestId('worker-result').filter({ hasText: 'wrote one.txt' }).waitFor()
  await shot('team-results')

  await page.getByTestId('team-merge-preview').click()
  const preview = page.locator('[data-testid="team-merge-result"][data-dry-run="true"]')
  await preview.waitFor()
  assert.equal(await preview.locator('.merge-entry').count(), 2)
  assert.equal(await preview.locator('.text-destructive').count(), 0)
  assert.ok(!existsSync(join(repo, 'one.txt')), 'a preview merges nothing')
  await page.getByTestId('team-merge-run').click()
  const merged = page.locator('[data-testid="team-merge-result"][data-dry-run="false"]')
  await merged.locator('[data-merged="true"]').nth(1).waitFor()
  assert.equal(readFileSync(join(repo, 'one.txt'), 'utf8'), 'hello\n')
  assert.equal(readFileSync(join(repo, 'two.txt'), 'utf8'), 'world\n')
  await shot('team-merged')

  const trees = join(home.home, 'repo.worktrees')
  assert.equal(readdirSync(trees).length, 2)
  await page.getByTestId('team-delete').click()
  await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click()
  await toastWith('Team "crew" deleted')
  await page.getByTestId('teams-view').waitFor()
  await page.locator('[data-team-name="crew"]').waitFor({ state: 'detached' })
  assert.ok(!existsSync(trees) || readdirSync(trees).length === 0, 'the worktrees are gone')
  assert.doesNotMatch(git('worktree', 'list'), /repo\.worktrees/)
  await shot('teams-after-delete')
})
