// Projects, files and git in the page against the real chain (veskd <- app
// core <- development host <- Chromium) and a real git repository. Each step
// waits for what it expects; screenshots land in the e2e output folder.
//   node e2e/projects.mjs --app BIN/vesk-app --veskd BIN/veskd --vesk BIN/vesk
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, chooseOption, connectPage, coreConnectionShown, launchBrowser, loadPage, openRoute, pageCheck, privateHome, startDaemon, startDevHost, waitLimit } from './chain.mjs'

const WAIT_MS = waitLimit(60_000)
const OUT = process.env.VESK_E2E_OUT || join(process.cwd(), 'e2e-output')
const home = privateHome('vesk-projects-e2e-')
// The daemon's home holds the chat workspaces (vesk-chats/): the test's own.
process.env.HOME = home.home
const repo = join(home.home, 'repo')
let daemon, host, browser, page

const git = (...args) => execFileSync('git', ['-C', repo, ...args], { encoding: 'utf8' })
const tap = () => page.evaluate(() => window.__veskTap)
const shot = (name) => page.screenshot({ path: join(OUT, `projects-${name}.png`), fullPage: true })

before(async () => {
  mkdirSync(OUT, { recursive: true })
  mkdirSync(repo, { recursive: true })
  git('init', '-q', '-b', 'main')
  git('config', 'user.email', 'e2e@example.invalid')
  git('config', 'user.name', 'E2E')
  writeFileSync(join(repo, 'README.md'), '# repo\n')
  git('add', 'README.md')
  git('commit', '-q', '-m', 'first')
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

// A check whose failure leaves a screenshot and what crossed the bridge.
const check = pageCheck(test, () => page, [], shot)
const nav = (id) => page.getByTestId(`nav-${id}`).first().click()

check('a project made in the page is offered by the new-session dialog and shown in the session list', async () => {
  await nav('projects')
  await page.getByTestId('projects-new').click()
  const dialog = page.getByTestId('project-dialog')
  await dialog.getByTestId('project-name').fill('e2e-repo')
  await dialog.getByTestId('project-dir').fill(repo)
  await dialog.getByTestId('project-submit').click()
  await page.locator('[data-sonner-toast]', { hasText: 'Project created' }).first().waitFor()
  await page.getByTestId('project-row-e2e-repo').waitFor()
  await shot('list')
  const project = (await tap()).events.find((e) => e.event === 'vesk:project-created' && e.payload.project.name === 'e2e-repo').payload.project

  await nav('sessions')
  await page.getByTestId('new-session').click()
  const start = page.getByRole('dialog')
  await start.getByTestId('project-search').click()
  await start.getByTestId(`project-option-${project.id}`).click()
  await start.getByTestId('new-session-name').fill('in-e2e-repo')
  await shot('new-session')
  await start.getByTestId('new-session-create').click()
  await start.waitFor({ state: 'detached' })
  await nav('sessions')
  // The list offers the project as a filter, and filtering by it keeps its session.
  await chooseOption(page.getByRole('combobox', { name: 'Project' }), { label: 'e2e-repo' })
  await page.getByTestId('session-table').locator('tr', { hasText: 'in-e2e-repo' }).waitFor()
  await shot('sessions')
  await openRoute(page, '/workspace')
})

check('a file opened from the Files tab is edited, saved and read back by vesk', async () => {
  await page.getByTestId('sidebar-tab-files').click()
  await page.getByTestId('file-row-README.md').click()
  await page.getByTestId('editor-host').locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type('edited in the page\n')
  await page.keyboard.press('Control+s')
  await page.getByText('Saved').first().waitFor()
  await shot('editor')
  const seen = await page.evaluate(() => window.__veskTap)
  const created = seen.events.find((e) => e.event === 'vesk:project-created' && e.payload.project.name === 'e2e-repo')
  const env = home.cliEnv(daemon)
  const read = execFileSync(arg('vesk'), ['file', 'read', created.payload.project.id, 'README.md'], { encoding: 'utf8', env })
  assert.match(read, /edited in the page/)
})

check('a 20 MB upload comes back byte for byte', async () => {
  const bytes = Buffer.alloc(20 * 1000 * 1000)
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) % 251
  const src = join(home.home, 'big.bin')
  writeFileSync(src, bytes)
  await page.getByTestId('explorer-upload-input').setInputFiles(src)
  await page.getByTestId('file-row-big.bin').waitFor()
  await page.getByTestId('file-menu-big.bin').click()
  await page.getByTestId('file-download-big.bin').click()
  await page.locator('[data-sonner-toast]', { hasText: /Saved big\.bin/ }).first().waitFor()
  // The loading toast followed the app core's progress up to the whole file.
  const progress = (await tap()).events.filter((e) => e.event === 'vesk:fs-download-progress' && e.payload.path === 'big.bin')
  assert.ok(progress.length > 1, 'progress arrived in steps')
  assert.equal(progress.at(-1).payload.received, bytes.length)
  await shot('download')
  const downloads = join(home.home, 'app', 'Downloads', 'big.bin')
  assert.ok(readFileSync(downloads).equals(bytes))
})

check('the Git tab stages and commits the change', async () => {
  await page.getByTestId('sidebar-tab-git').click()
  await page.getByTestId('git-row-changed-README.md').waitFor()
  await page.getByTestId('git-row-changed-README.md').locator('.path').click()
  await page.getByTestId('git-diff').getByText('+edited in the page').waitFor()
  await page.getByTestId('git-row-changed-README.md').getByRole('checkbox').check()
  await page.getByTestId('git-row-untracked-big.bin').getByRole('checkbox').check()
  await page.getByTestId('git-stage').click()
  await page.getByTestId('git-row-staged-README.md').waitFor()
  await page.getByTestId('git-commit-open').click()
  await page.getByTestId('git-commit-message').fill('edited from the page')
  await shot('git')
  await page.getByTestId('git-commit-submit').click()
  await page.getByText('Working tree clean.').waitFor()
  assert.match(git('log', '--format=%s'), /^edited from the page$/m)
})

check('the run panel runs a command and its terminal shows the output', async () => {
  await page.getByTestId('sidebar-tab-run').click()
  // The manifest scan finds the scripts of a package.json beside a pnpm lock.
  writeFileSync(join(repo, 'package.json'), JSON.stringify({ scripts: { dev: 'vite', lint: 'eslint .' } }))
  writeFileSync(join(repo, 'pnpm-lock.yaml'), '')
  await page.getByTestId('run-rescan').click()
  const group = page.getByTestId('run-group-package.json (pnpm)')
  await group.getByTestId('runner-dev').getByText('pnpm run dev').waitFor()
  assert.deepEqual(await group.locator('[data-testid^="runner-"]').evaluateAll((rows) => rows.map((r) => r.dataset.testid)), ['runner-dev', 'runner-lint'])
  await shot('run-panel')
  await page.getByTestId('run-input').fill('echo run-panel-ok; sleep 60')
  await page.getByTestId('run-start').click()
  const row = page.locator('[data-testid^="running-"]').first()
  await row.waitFor()
  const id = await row.getAttribute('data-session')
  await row.getByRole('button', { name: 'Open terminal' }).click()
  // The run opens in a workspace pane, though no project lists it as a tab.
  const pane = page.locator(`[data-testid^="pane-"][data-session="${id}"]`)
  await pane.locator('.xterm-rows').getByText('run-panel-ok').first().waitFor()
  assert.match(page.url(), /\/workspace/)
  await shot('run')
})

check('a file copied to the clipboard pastes into a folder, and desktop files dropped on it are uploaded there', async () => {
  await page.getByTestId('sidebar-tab-files').click()
  mkdirSync(join(repo, 'pasted'))
  await page.getByTestId('file-row-pasted').waitFor()
  await page.getByTestId('file-menu-README.md').click()
  await page.getByTestId('file-copy-to-host-README.md').click()
  await page.locator('[data-sonner-toast]', { hasText: 'Copied README.md to the clipboard' }).first().waitFor()
  // The folder becomes the target; Ctrl+V takes the host files first.
  await page.getByTestId('file-row-pasted').click()
  await page.getByTestId('file-explorer').focus()
  await page.keyboard.press('Control+v')
  await page.getByTestId('file-row-pasted/README.md').waitFor()
  assert.equal(readFileSync(join(repo, 'pasted', 'README.md'), 'utf8'), readFileSync(join(repo, 'README.md'), 'utf8'))

  await page.evaluate(() => {
    const data = new DataTransfer()
    data.items.add(new File(['dropped from the desktop\n'], 'dropped.txt', { type: 'text/plain' }))
    const row = document.querySelector('[data-testid="file-row-pasted"]')
    for (const type of ['dragenter', 'dragover', 'drop']) row.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }))
  })
  await page.locator('[data-sonner-toast]', { hasText: 'Uploaded dropped.txt' }).first().waitFor()
  await page.getByTestId('file-row-pasted/dropped.txt').waitFor()
  assert.equal(readFileSync(join(repo, 'pasted', 'dropped.txt'), 'utf8'), 'dropped from the desktop\n')
  await shot('explorer-clipboard-drop')
})

check('the Files view browses the node and says why it cannot show a path', async () => {
  await nav('files')
  await page.getByTestId('fs-path').fill(repo)
  await page.getByTestId('fs-go').click()
  await page.getByTestId('fs-entry-README.md').waitFor()
  await page.getByTestId('fs-path').fill('relative/path')
  await page.getByTestId('fs-go').click()
  const error = await page.getByTestId('fs-error').textContent()
  assert.match(error, /path must be absolute: relative\/path/i)
  await shot('fs')
})

check('the Files view selects a range, pastes copies from its context menu and deletes the selection', async () => {
  const dir = join(home.home, 'picked')
  mkdirSync(join(dir, 'sub'), { recursive: true })
  for (const n of ['a.txt', 'b.txt', 'c.txt']) writeFileSync(join(dir, n), n)
  writeFileSync(join(dir, 'sub', 'keep.txt'), 'keep')
  await page.getByTestId('fs-path').fill(dir)
  await page.getByTestId('fs-go').click()
  await page.getByTestId('fs-entry-c.txt').waitFor()
  await page.getByTestId('fs-check-a.txt').click()
  await page.getByTestId('fs-check-c.txt').click({ modifiers: ['Shift'] })
  await page.getByTestId('fs-where').getByText('3 selected').waitFor()
  const bar = page.getByTestId('fs-selection-bar')
  await bar.getByRole('button', { name: 'Copy (3)' }).click()
  await page.locator('[data-sonner-toast]', { hasText: 'Copied 3 items' }).first().waitFor()
  await shot('fs-selection')
  await page.getByTestId('fs-entry-sub').locator('.name').click()
  await page.getByTestId('fs-entry-keep.txt').click({ button: 'right' })
  await page.getByTestId('fs-paste').getByText('Paste 3 items').click()
  await page.getByTestId('fs-entry-b.txt').waitFor()
  assert.deepEqual(readdirSync(join(dir, 'sub')).sort(), ['a.txt', 'b.txt', 'c.txt', 'keep.txt'])
  await page.getByTestId('fs-check-a.txt').click()
  await page.getByTestId('fs-check-b.txt').click({ modifiers: ['Control'] })
  await page.getByTestId('fs-delete-selected').click()
  await page.getByText('Permanently delete 2 entries? This cannot be undone.').waitFor()
  await shot('fs-delete')
  await page.getByRole('button', { name: 'Delete', exact: true }).click()
  await page.getByTestId('fs-entry-a.txt').waitFor({ state: 'detached' })
  await page.getByTestId('fs-entry-b.txt').waitFor({ state: 'detached' })
  assert.ok(!existsSync(join(dir, 'sub', 'a.txt')) && existsSync(join(dir, 'sub', 'c.txt')))
})

check('on a phone the projects and chat workspaces show their rows, and a workspace without chats is deleted from the page', async () => {
  const chatsRoot = join(home.home, 'vesk-chats')
  mkdirSync(join(chatsRoot, 'sketches', 'inside'), { recursive: true })
  // An auto-named folder without a chat is no workspace.
  mkdirSync(join(chatsRoot, 'draft-0123abcd'), { recursive: true })
  await page.setViewportSize({ width: 412, height: 915 })
  try {
    await openRoute(page, '/projects')
    await page.getByTestId('project-row-e2e-repo').waitFor()
    const row = page.getByTestId('chat-workspace-row-sketches')
    await row.waitFor()
    assert.equal(await page.getByTestId('chat-workspace-row-draft-0123abcd').count(), 0)
    await shot('phone')
    await row.getByTestId('chat-workspace-delete-sketches').click()
    const confirm = page.getByTestId('confirm-dialog')
    await confirm.getByText('Delete workspace "sketches"?').waitFor()
    await confirm.getByText('This permanently deletes the workspace folder and everything inside it.').waitFor()
    await confirm.getByRole('button', { name: 'Delete', exact: true }).click()
    await page.locator('[data-sonner-toast]', { hasText: 'Workspace "sketches" deleted' }).first().waitFor()
    await row.waitFor({ state: 'detached' })
    assert.ok(!existsSync(join(chatsRoot, 'sketches')) && existsSync(join(chatsRoot, 'draft-0123abcd')))
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 })
  }
})

check('the Files view: a rename selects the stem, an open file on a phone has a way back, a remembered node that left shows its error', async () => {
  await openRoute(page, '/files')
  await page.getByTestId('fs-path').fill(repo)
  await page.getByTestId('fs-go').click()
  await page.getByTestId('fs-menu-README.md').click()
  await page.getByTestId('fs-rename-README.md').click()
  const field = page.getByTestId('file-name-input')
  await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'file-name-input')
  assert.deepEqual(await field.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 'README'.length])
  await page.keyboard.press('Escape')
  await field.waitFor({ state: 'detached' })

  await page.setViewportSize({ width: 412, height: 915 })
  try {
    await page.getByTestId('fs-entry-README.md').locator('.name').click()
    await page.getByTestId('fs-editor').locator('.cm-content').waitFor()
    await shot('fs-phone-file')
    await page.getByTestId('fs-back').click()
    await page.getByTestId('fs-entry-README.md').waitFor()
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 })
  }

  // A node remembered from another cluster: its answer comes from the connected daemon.
  await page.evaluate(() => localStorage.setItem('vesk.files.last-location', JSON.stringify({ nodeId: '0b1c2d3e-4f50-4617-8283-94a5b6c7d8e9', path: '' })))
  await loadPage(page, host.url)
  await coreConnectionShown(page)
  await openRoute(page, '/files')
  const error = await page.getByTestId('fs-error').textContent()
  assert.match(error, /0b1c2d3e-4f50-4617-8283-94a5b6c7d8e9/)
  await shot('fs-gone-node')
})

// A select with more options than fit, looked at as a user would: at the
// desktop and the phone size in the dark theme, pictured into the gallery
// folder of the other checks. The list keeps inside the window, opens on the
// chosen option clear of the scroll buttons, and its down button moves it.
const SHOTS = process.env.VESK_E2E_SHOTS || join(process.cwd(), 'e2e-screenshots')
const SIZES = [{ id: 'desktop', width: 1280, height: 800 }, { id: 'phone', width: 412, height: 915 }]
// How many times slower the page's CPU runs for the long select's check.
const LOADED_CPU_SLOWDOWN = 5

// The open list's boxes, in window coordinates.
const listGeometry = (list) =>
  list.evaluate((l) => {
    const box = (el) => {
      if (!el) return null
      const r = el.getBoundingClientRect()
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }
    }
    const colour = (el) => el && getComputedStyle(el).backgroundColor
    return {
      list: box(l),
      window: { width: innerWidth, height: innerHeight },
      chosen: box(l.querySelector('[role="option"][aria-selected="true"]')),
      up: box(l.querySelector('[data-slot="select-scroll-up-button"]')),
      down: box(l.querySelector('[data-slot="select-scroll-down-button"]')),
      scrollTop: l.scrollTop,
      backgrounds: { list: colour(l), down: colour(l.querySelector('[data-slot="select-scroll-down-button"]')) },
      text: getComputedStyle(l.querySelector('[role="option"]')).color,
    }
  })

check('a long project select keeps inside the window, opens on the chosen project and scrolls by its buttons, at both sizes in the dark theme', async () => {
  mkdirSync(SHOTS, { recursive: true })
  const env = home.cliEnv(daemon)
  const names = Array.from({ length: 40 }, (_, i) => `many-${String(i + 1).padStart(2, '0')}`)
  for (const name of names) execFileSync(arg('vesk'), ['project', 'new', '--name', name, '--dir', repo], { env, stdio: 'ignore' })
  await page.evaluate(() => localStorage.setItem('vesk-theme-preset', 'default-dark'))
  await loadPage(page, host.url)
  await coreConnectionShown(page)
  // The page runs as on a loaded machine: what the list and the pointer do
  // between frames shows, as it did only now and then at full speed.
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: LOADED_CPU_SLOWDOWN })
  try {
    for (const size of SIZES) {
      await page.setViewportSize(size)
      await openRoute(page, '/sessions')
      const trigger = page.getByRole('combobox', { name: 'Project' })
      // Chosen far down the list, so that opening on it takes a scroll.
      await chooseOption(trigger, { label: 'many-30' })
      await trigger.click()
      const list = page.getByRole('listbox')
      await list.locator('[data-slot="select-scroll-down-button"]').waitFor()
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      const g = await listGeometry(list)
      await page.screenshot({ path: join(SHOTS, `select-long-${size.id}-dark.png`) })
      const where = JSON.stringify(g)
      assert.ok(g.list.top >= 0 && g.list.bottom <= g.window.height && g.list.left >= 0 && g.list.right <= g.window.width, `the list leaves the window: ${where}`)
      assert.ok(g.scrollTop > 0, `the list opened at its top, away from the chosen option: ${where}`)
      assert.ok(g.chosen.top >= (g.up?.bottom ?? g.list.top) - 1 && g.chosen.bottom <= g.down.top + 1, `the chosen option is not in view: ${where}`)
      // The buttons sit on the list's edges (its border aside): no strip of the options shows past them.
      assert.ok(g.down.bottom >= g.list.bottom - 2 && (!g.up || g.up.top <= g.list.top + 2), `the scroll buttons leave a strip: ${where}`)
      // The buttons are of the list's own colour, not a light patch on a dark list.
      assert.equal(g.backgrounds.down, g.backgrounds.list, where)
      assert.notEqual(g.backgrounds.list, 'rgb(255, 255, 255)', where)

      // The pointer resting on the down button moves the list on, until it
      // leaves. Moved there by hand: a hover's own checks would look again at
      // a button that the moving list may already have taken away.
      const down = await list.locator('[data-slot="select-scroll-down-button"]').boundingBox()
      await page.mouse.move(down.x + down.width / 2, down.y + down.height / 2)
      await page.waitForFunction((from) => document.querySelector('[role="listbox"]').scrollTop > from, g.scrollTop)
      const box = await list.boundingBox()
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
      await page.screenshot({ path: join(SHOTS, `select-long-${size.id}-dark-scrolled.png`) })
      await page.keyboard.press('Escape')
      await list.waitFor({ state: 'detached' })
    }
  } finally {
    // A list left open would take the next check's pointer.
    if (await page.getByRole('listbox').count()) await page.keyboard.press('Escape')
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 })
    await cdp.detach()
    await page.setViewportSize({ width: 1280, height: 800 })
  }
})

check('an open select follows its trigger when the view around it is scrolled by code, and when the window grows to the desktop layout', async () => {
  // A short phone window: the sessions view scrolls.
  await page.setViewportSize({ width: 412, height: 420 })
  try {
    await openRoute(page, '/sessions')
    // By its attributes: while the list is open the rest of the page is hidden from roles.
    const trigger = page.locator('[role="combobox"][aria-label="Project"]')
    await trigger.click()
    const list = page.getByRole('listbox')
    await list.waitFor()
    // The trigger's nearest scrolling ancestor, and the list's gap to the trigger.
    const gap = () =>
      trigger.evaluate((t) => {
        const l = document.querySelector('[role="listbox"]')
        const r = t.getBoundingClientRect(), b = l.getBoundingClientRect()
        return Math.round(b.top >= r.bottom ? b.top - r.bottom : r.top - b.bottom)
      })
    const scrollBy = (dy) =>
      trigger.evaluate((t, dy) => {
        let s = t.parentElement
        while (s && !(s.scrollHeight > s.clientHeight && /auto|scroll/.test(getComputedStyle(s).overflowY))) s = s.parentElement
        if (!s) return false
        s.scrollTop += dy
        return true
      }, dy)
    const before = await gap()
    const moved = await trigger.evaluate((t) => t.getBoundingClientRect().top)
    assert.ok(await scrollBy(30), 'nothing around the trigger scrolls')
    // The scroll's event comes with the next frame's update, before its animation callbacks.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    assert.notEqual(await trigger.evaluate((t) => t.getBoundingClientRect().top), moved, 'the trigger did not move')
    assert.equal(await gap(), before, 'the list stayed where the trigger was')
    // The window grows to the desktop size: the page lays itself out anew
    // (the navigation column comes) after the resize, and the list goes along.
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.waitForFunction(() => document.querySelector('[data-testid="nav"]'))
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    const placed = await trigger.evaluate((t) => {
      const r = t.getBoundingClientRect(), l = document.querySelector('[role="listbox"]').getBoundingClientRect()
      return { left: Math.round(l.left - r.left), gap: Math.round(l.top >= r.bottom ? l.top - r.bottom : r.top - l.bottom) }
    })
    assert.deepEqual(placed, { left: 0, gap: before }, 'the list stayed where the phone layout had the trigger')
    await page.keyboard.press('Escape')
    await list.waitFor({ state: 'detached' })
  } finally {
    if (await page.getByRole('listbox').count()) await page.keyboard.press('Escape')
    await page.setViewportSize({ width: 1280, height: 800 })
  }
})
