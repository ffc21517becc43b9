// Where the page's styles come from, in Chromium against vesk-app's
// development host: the first screen draws with the host page's own style
// element alone, and a view whose styles come with its chunk is styled as
// soon as it shows, with no style sheet linked to the page at any time.
//   node e2e/chunk_styles.mjs --app BIN/vesk-app
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, devHostPage, loadPage, openRoute, waitLimit } from './chain.mjs'

let host, page, close

before(async () => {
  ;({ host, page, close } = await devHostPage(arg('app'), 'vesk-chunk-styles-e2e-', waitLimit(60_000)))
  await loadPage(page, host.url)
  await page.getByTestId('nav').waitFor()
})

after(() => close?.())

const sheets = () =>
  page.evaluate(() => ({
    linked: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname),
    put: [...document.querySelectorAll('style[data-chunk]')].map((s) => s.dataset.chunk),
    own: document.querySelectorAll('head > style[data-first-screen]').length,
  }))

test('the first screen is drawn with the host page\'s style element alone', async () => {
  const { linked, put, own } = await sheets()
  assert.deepEqual(linked, [], 'no linked sheet')
  assert.equal(own, 1, "the host page's style element")
  // The toaster is made (with its sheet) once the first screen is drawn.
  assert.deepEqual(put.filter((c) => !/AppToaster/.test(c)), [], 'no chunk put styles in for the first screen')
  // The navigation's own rules are the host sheet's.
  const nav = await page.getByTestId('nav').evaluate((el) => getComputedStyle(el).flexDirection)
  assert.equal(nav, 'column')
})

// Each view's own rule, read from the element once it shows.
const VIEWS = [
  { route: '/settings', testId: 'settings-view', selector: '.settings-tabs', property: 'flex-wrap', value: 'wrap', chunk: /SettingsView/ },
  { route: '/logs', testId: 'logs-view', selector: '.logs-page', property: 'max-width', value: 'none', chunk: /LogsView/ },
]
for (const v of VIEWS) {
  test(`${v.route} is styled by its chunk's rules as it shows`, async () => {
    await openRoute(page, v.route)
    await page.getByTestId(v.testId).waitFor()
    const got = await page.locator(v.selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), v.property)
    assert.equal(got, v.value)
    const { linked, put } = await sheets()
    assert.ok(put.some((c) => v.chunk.test(c)), `its styles put in: ${put.join(' ')}`)
    assert.deepEqual(linked, [], 'still no linked sheet')
    assert.equal(new Set(put).size, put.length, 'each chunk\'s styles once')
  })
}

test('a view opened again puts its styles in no second time', async () => {
  const before = (await sheets()).put.length
  await openRoute(page, '/settings')
  await page.getByTestId('settings-view').waitFor()
  assert.equal((await sheets()).put.length, before)
})
