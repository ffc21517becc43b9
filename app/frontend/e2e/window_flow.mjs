// Flow control in the real WebKitGTK window under a virtual display: while
// the page has not taken what it was given, the shell stops taking output
// from the core, and a flood far past the page's backlog is drawn to its
// last line with no write thrown away, and its last lines, read back up the
// scrollback, are drawn each once, whole and in order (window_flow_page.js).
//   node e2e/window_flow.mjs --app BIN/vesk-app --veskd BIN/veskd
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { arg, privateHome, runAppWindow, startDaemon, waitLimit } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))

const runWindow = (home, script) => runAppWindow(arg('app'), home, script, { screen: '1280x900x24' })

test('a flood past the page is held back by the shell while the page is behind, then drawn to its last line', { skip: !existsSync('/usr/bin/xvfb-run') && 'needs xvfb-run' }, async () => {
  const home = privateHome('vesk-frontend-window-flow-')
  const daemon = await startDaemon(arg('veskd'), home)
  try {
    const script = join(home.home, 'window_flow_page.js')
    writeFileSync(script, `window.__veskFlowTest = ${JSON.stringify({ port: daemon.port, token: daemon.token, work: home.home, limitMs: waitLimit(540000) })};\n` +
      readFileSync(join(here, 'window_flow_page.js'), 'utf8'))
    const { code, out } = await runWindow(home, script)
    const lines = out.split('\n').filter((l) => l.startsWith('check ')).join('\n')
    assert.doesNotMatch(out, /check .*FAIL/, lines || out.slice(-3000))
    assert.match(out, /check held ok /, lines || out.slice(-3000))
    assert.match(out, /check drawn ok 0 writes thrown away/, lines || out.slice(-3000))
    assert.match(out, /check read back ok /, lines || out.slice(-3000))
    assert.equal(code, 0, out.slice(-3000))
  } finally {
    await daemon.stop()
    home.remove()
  }
})
