// The page in the real WebKitGTK window under a virtual display: it loads from
// the app's own origin and shows the connect view.
//   node e2e/window.mjs --app BIN/vesk-app
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { privateHome } from './chain.mjs'

const app = process.argv[process.argv.indexOf('--app') + 1]
const here = dirname(fileURLToPath(import.meta.url))

test('the window shows the connect view', { skip: !existsSync('/usr/bin/xvfb-run') && 'needs xvfb-run' }, async () => {
  const home = privateHome('vesk-frontend-window-')
  try {
    const child = spawn('/usr/bin/dbus-run-session', ['--', '/usr/bin/xvfb-run', '-a', '-s', '-screen 0 1600x1200x24', app], {
      env: {
        ...process.env, ...home.env('app'), VESK_APP_TEST_HOOKS: '1', VESK_APP_TEST_SCRIPT: join(here, 'window_page.js'),
        WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', XDG_RUNTIME_DIR: '',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let out = ''
    child.stdout.on('data', (c) => (out += c))
    child.stderr.on('data', (c) => (out += c))
    const code = await new Promise((resolve) => child.on('exit', resolve))
    assert.match(out, /check origin ok/, out)
    assert.match(out, /check connect view ok \/connect/, out)
    assert.equal(code, 0, out)
  } finally {
    home.remove()
  }
})
