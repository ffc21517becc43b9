// The gallery: a picture of every route and every main dialog at a desktop
// and a phone size, in one dark and one light preset, with an index page that
// names each picture. It reuses a connected page of a run (no daemon of its
// own) and also reports, per picture, what lies off screen or under another
// element, so checks can hold a view to "nothing hidden, cut or covered".
import { spawn, spawnSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { openRoute } from './chain.mjs'

export const GALLERY_SIZES = [
  { id: 'desktop', width: 1280, height: 800 },
  { id: 'phone', width: 412, height: 915 },
]
export const GALLERY_THEMES = [
  { id: 'dark', preset: 'default-dark' },
  { id: 'light', preset: 'default-light' },
]

/** The routes pictured; `:session` is the run's open session. */
export const GALLERY_ROUTES = [
  'workspace', 'connect', 'sessions', 'sessions/:session', 'chats', 'projects', 'files', 'ssh', 'notes',
  'agent-docs', 'tasks', 'teams', 'cluster', 'settings', 'settings?tab=appearance', 'settings?tab=daemon',
  'settings?tab=cluster', 'logs',
]

/**
 * Gives the views rows to show: a project with a long name, tasks of each
 * schedule and `sessions` shells (the navigation's tree then runs long), made
 * with the command-line client `vesk` against the run's daemon (`env`).
 * Returns the id of a live shell.
 */
export async function seedGallery(vesk, env, dir, { sessions = 20, limitMs = 60_000 } = {}) {
  const run = (...a) => {
    const r = spawnSync(vesk, a, { env, encoding: 'utf8' })
    if (r.status !== 0) throw new Error(`vesk ${a.join(' ')}: ${r.stderr}`)
    return r.stdout
  }
  run('project', 'new', '--name', 'gallery-project-with-a-rather-long-name', '--dir', dir, '--description', 'Pictured by the gallery')
  run('task', 'new', '--name', 'nightly-report', '--cmd', 'echo report', '--dir', dir, '--schedule', 'cron:0_3_*_*_*')
  run('task', 'new', '--name', 'every-minute-health-check', '--cmd', 'true', '--dir', dir, '--schedule', 'interval:3600')
  run('task', 'new', '--name', 'one-shot', '--cmd', 'echo once', '--dir', dir)
  const before = (run('ls').match(/ pty /g) ?? []).length
  // `vesk open` attaches after it opens: each is ended once the session is listed.
  const openers = Array.from({ length: sessions }, (_, i) =>
    spawn(vesk, ['open', '--shell', '/bin/sh', '--dir', dir, '--name', `gallery-shell-${i + 1}`], { env, stdio: 'ignore' }))
  try {
    const deadline = Date.now() + limitMs
    while ((run('ls').match(/ pty /g) ?? []).length < before + sessions) {
      if (Date.now() > deadline) throw new Error(`the daemon did not list ${sessions} new shells`)
      await new Promise((r) => setTimeout(r, 200))
    }
  } finally {
    for (const o of openers) o.kill('SIGINT')
  }
  // A live session, for the session detail's picture.
  return run('ls').match(/^([0-9a-f]{8}-[0-9a-f-]{27})\s+pty\b/m)?.[1] ?? null
}

const byTestId = (id) => async (page) => page.getByTestId(id).first().click()
const byButton = (name) => async (page) => page.getByRole('button', { name, exact: true }).first().click()

/** The main dialogs: the route they open from and how. */
export const GALLERY_DIALOGS = [
  { name: 'new-session', route: 'sessions', open: byTestId('new-session') },
  { name: 'adopt-session', route: 'sessions', open: byButton('Adopt Process') },
  { name: 'new-project', route: 'projects', open: byTestId('projects-new') },
  { name: 'new-task', route: 'tasks', open: byTestId('tasks-new') },
  { name: 'new-team', route: 'teams', open: byTestId('teams-new') },
  { name: 'new-chat', route: 'chats', open: byTestId('chats-new') },
  { name: 'new-ssh-connection', route: 'ssh', open: byTestId('ssh-new') },
  { name: 'new-note', route: 'notes', open: byTestId('notes-new') },
  { name: 'discover-nodes', route: 'cluster', open: byTestId('cluster-discover') },
  { name: 'adopt-node', route: 'cluster', open: byTestId('cluster-adopt') },
  { name: 'command-palette', route: 'sessions', open: (page) => page.keyboard.press('F1') },
  { name: 'customize-navigation', route: 'sessions', open: openCustomizeNavigation },
]

async function openCustomizeNavigation(page) {
  if (await page.getByTestId('nav').count()) return byButton('Customize navigation')(page)
  await openSheet(page)
  await page.locator('.nav-sheet').getByRole('button', { name: 'Customize navigation' }).click()
}

export async function openSheet(page) {
  await page.getByRole('button', { name: 'Open navigation menu' }).click()
  await page.locator('.nav-sheet').waitFor()
  await settle(page)
}

/** Waits until the view has drawn what it loads (a wide limit: a view that keeps loading is pictured as it is). */
export async function settle(page) {
  await page
    .waitForFunction(() => !/Loading…|Loading\.\.\.|Scanning/.test(document.body.innerText), null, { timeout: 10_000 })
    .catch(() => {})
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))))
}

/**
 * What of the page a user cannot see whole: elements with text or a control's
 * role whose box reaches past the window's edges, or that a scroller cuts
 * off without scrolling, and controls whose middle another element covers.
 * `root` picks the part of the page looked at.
 */
export function faults(page, root = 'body') {
  return page.evaluate((root) => {
    const out = []
    const W = innerWidth, H = innerHeight
    const scope = document.querySelector(root)
    if (!scope) return out
    const describe = (el) => {
      const id = el.getAttribute('data-testid')
      const text = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40)
      return `${el.tagName.toLowerCase()}${id ? `[${id}]` : ''}${text ? ` "${text}"` : ''}`
    }
    const shown = (el) => {
      const s = getComputedStyle(el)
      return s.visibility !== 'hidden' && s.display !== 'none' && Number(s.opacity) > 0
    }
    const leaf = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())
    const control = (el) => el.matches('a[href], button, input, select, textarea, [role="button"], [role="tab"], [role="combobox"]')
    for (const el of scope.querySelectorAll('*')) {
      if (!(leaf(el) || control(el)) || !shown(el)) continue
      const r = el.getBoundingClientRect()
      if (r.width < 1 || r.height < 1) continue
      // A scroller's content out of its view is reached by scrolling; one that
      // clips without scrolling cuts it off.
      let cut = false, scrolled = false
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const s = getComputedStyle(a)
        const ar = a.getBoundingClientRect()
        const clipsX = s.overflowX !== 'visible', clipsY = s.overflowY !== 'visible'
        const scrollsX = /auto|scroll/.test(s.overflowX), scrollsY = /auto|scroll/.test(s.overflowY)
        const outX = r.left < ar.left - 1 || r.right > ar.right + 1
        const outY = r.top < ar.top - 1 || r.bottom > ar.bottom + 1
        if ((clipsX && outX && !scrollsX) || (clipsY && outY && !scrollsY)) {
          // Text ellipsised in place is meant to be cut.
          if (getComputedStyle(el).textOverflow !== 'ellipsis' && s.textOverflow !== 'ellipsis') cut = true
          break
        }
        if ((scrollsX && outX) || (scrollsY && outY)) {
          scrolled = true
          break
        }
        if (s.position === 'fixed') {
          if (r.right > W + 1 || r.left < -1 || r.bottom > H + 1 || r.top < -1) cut = true
          break
        }
      }
      const off = r.right > W + 1 || r.left < -1
      if (cut || off) out.push(`${off ? 'off screen' : 'cut'}: ${describe(el)}`)
      // A dialog's own actions stay in view however long the dialog.
      else if (scrolled && el.closest('.dialog-footer')) out.push(`scrolled out: ${describe(el)}`)
      else if (!scrolled && control(el) && r.top >= 0 && r.bottom <= H) {
        const x = Math.min(Math.max(r.left + r.width / 2, 0), W - 1), y = Math.min(Math.max(r.top + r.height / 2, 0), H - 1)
        const top = document.elementFromPoint(x, y)
        // A dialog's footer stays over its content, which scrolls out from under it.
        const underFooter = top?.closest('.dialog-footer') && top.closest('[role="dialog"]') === el.closest('[role="dialog"]')
        if (top && top !== el && !el.contains(top) && !top.contains(el) && !underFooter && !top.closest('[data-slot="tooltip-content"]')) out.push(`covered: ${describe(el)} by ${describe(top)}`)
      }
    }
    return out
  }, root)
}

/**
 * The navigation sheet's own faults: a status line taller than its line
 * (which left the sheet's top empty), and menu entries laid out under the
 * tiles after them.
 */
export function sheetFaults(page) {
  return page.evaluate(() => {
    const sheet = document.querySelector('.nav-sheet')
    const status = sheet?.querySelector(':scope > .status-line')?.getBoundingClientRect()
    const tiles = sheet?.querySelector('.sheet-grid')?.getBoundingClientRect()
    if (!sheet || !status || !tiles) return ['no navigation sheet']
    const out = []
    if (status.height > 48) out.push(`empty: the status line takes ${Math.round(status.height)} px`)
    for (const a of sheet.querySelectorAll('.nav-list a.nav-item')) {
      if (a.getBoundingClientRect().bottom > tiles.top + 1) out.push(`under the tiles: ${a.textContent.trim()}`)
    }
    return out
  })
}

const fileName = (theme, size, name) => `${theme}-${size}-${name.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '')}.png`

/**
 * Pictures every route and dialog at each size and theme into `dir`, and the
 * index page. `reload(page)` loads the page again and waits until it is
 * connected (the preset is read at start). Returns the pictures with the
 * faults seen in each.
 */
export async function writeGallery(page, dir, { session, reload }) {
  mkdirSync(dir, { recursive: true })
  const pictures = []
  const take = async (theme, size, name, root, more = []) => {
    const file = fileName(theme.id, size.id, name)
    await page.screenshot({ path: join(dir, file) })
    pictures.push({ file, name, theme: theme.id, size: size.id, faults: [...more, ...(await faults(page, root))] })
  }
  const before = await page.evaluate(() => localStorage.getItem('vesk-theme-preset'))
  const viewport = page.viewportSize()
  try {
    for (const theme of GALLERY_THEMES) {
      await page.evaluate((p) => localStorage.setItem('vesk-theme-preset', p), theme.preset)
      // Loaded again at the desktop size, where the status line says when it is connected.
      await page.setViewportSize({ width: GALLERY_SIZES[0].width, height: GALLERY_SIZES[0].height })
      await reload(page)
      for (const size of GALLERY_SIZES) {
        await page.setViewportSize({ width: size.width, height: size.height })
        for (const route of GALLERY_ROUTES) {
          await openRoute(page, `/${route.replace(':session', session)}`)
          await settle(page)
          await take(theme, size, route.replace(':session', 'detail'), 'body')
        }
        if (size.id === 'phone') {
          await openRoute(page, '/sessions')
          await openSheet(page)
          await take(theme, size, 'navigation-sheet', '.nav-sheet', await sheetFaults(page))
          await closeDialogs(page)
        }
        for (const d of GALLERY_DIALOGS) {
          await openRoute(page, `/${d.route}`)
          await settle(page)
          await d.open(page)
          await page.locator('[role="dialog"]').last().waitFor()
          await settle(page)
          await take(theme, size, `dialog-${d.name}`, '[role="dialog"]')
          await closeDialogs(page)
        }
      }
    }
  } finally {
    if (viewport) await page.setViewportSize(viewport)
    await page.evaluate((p) => (p === null ? localStorage.removeItem('vesk-theme-preset') : localStorage.setItem('vesk-theme-preset', p)), before)
  }
  writeFileSync(join(dir, 'index.html'), indexPage(pictures))
  return pictures
}

async function closeDialogs(page) {
  for (let i = 0; i < 3 && (await page.locator('[role="dialog"]').count()); i++) {
    await page.keyboard.press('Escape')
    await page.locator('[role="dialog"]').first().waitFor({ state: 'detached', timeout: 5_000 }).catch(() => {})
  }
}

const escape = (s) => s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c])

function indexPage(pictures) {
  const groups = []
  for (const theme of GALLERY_THEMES) {
    for (const size of GALLERY_SIZES) {
      const here = pictures.filter((p) => p.theme === theme.id && p.size === size.id)
      const figures = here.map((p) => `<figure><a href="${p.file}"><img src="${p.file}" loading="lazy" alt="${escape(p.name)}"></a>`
        + `<figcaption>${escape(p.name)} <code>${p.file}</code>${p.faults.length ? `<ul>${p.faults.map((f) => `<li>${escape(f)}</li>`).join('')}</ul>` : ''}</figcaption></figure>`)
      groups.push(`<h2>${theme.id} (${theme.preset}), ${size.id} ${size.width}×${size.height}</h2>\n<div class="grid">${figures.join('\n')}</div>`)
    }
  }
  return `<!doctype html><meta charset="utf-8"><title>Vesk gallery</title>
<style>body{font:14px sans-serif;margin:1rem}.grid{display:flex;flex-wrap:wrap;gap:1rem}figure{margin:0;width:320px}img{max-width:320px;max-height:400px;border:1px solid #888}figcaption code{display:block;color:#666}li{color:#b00}</style>
<h1>Vesk gallery: ${pictures.length} pictures</h1>
${groups.join('\n')}
`
}
