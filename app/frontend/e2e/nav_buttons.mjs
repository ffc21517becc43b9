// The navigation column's buttons in Chromium against vesk-app's development
// host: a button's tooltip is made on its first pointer, and a click whose
// press came before the tooltip's chunk arrived still goes through.
//   node e2e/nav_buttons.mjs --app BIN/vesk-app
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { arg, devHostPage, loadPage, waitLimit } from './chain.mjs'

let host, page, close

before(async () => {
  ;({ host, page, close } = await devHostPage(arg('app'), 'vesk-nav-buttons-e2e-', waitLimit(60_000)))
})

after(() => close?.())

test('a press held while the tooltip\'s chunk arrives is still a click', async () => {
  // The tooltip's chunk is held back until the button is pressed.
  let letThrough, askedFor
  const held = new Promise((resolve) => (letThrough = resolve))
  const asked = new Promise((resolve) => (askedFor = resolve))
  await page.route(/NavTooltip[^/]*\.js$/, async (route) => {
    askedFor(route.request().url())
    await held
    await route.continue()
  })
  await loadPage(page, host.url)
  const button = page.getByTestId('nav-settings')
  await button.waitFor()
  const box = await button.boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  const chunkUrl = await asked
  await page.mouse.down()
  letThrough()
  // Once the chunk has run and the page has drawn, the tooltip has had its
  // chance to remake the button under the held pointer.
  await page.evaluate(async (url) => {
    await import(url)
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
  }, chunkUrl)
  await page.mouse.up()
  await page.getByTestId('settings-view').waitFor()
  // The tooltip still comes to the button once the click is through.
  await page.locator('[data-testid="nav-settings"][data-state]').waitFor()
})
