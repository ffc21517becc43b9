// The desktop notification of the real window: vesk-app under a virtual
// display and a private session bus whose notification service is the
// test's own (vesk_test_notification_server, which starts the window). A
// chat's agent finishes while the page shows another view; the service
// receives the notification, and its click brings the window to the front
// with the chat open. Every step waits for a line of the page or of the
// service; a wide limit only guards against a hang.
//   node e2e/window_notify.mjs --app BIN/vesk-app --veskd BIN/veskd --notification-server BIN/vesk_test_notification_server
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { arg, privateHome, sessionBusConfig, startDaemon, waitLimit } from './chain.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const SHOTS = process.env.VESK_E2E_SHOTS || join(process.cwd(), 'e2e-screenshots')
const WAIT_MS = waitLimit(300_000)
const missing = ['/usr/bin/xvfb-run', '/usr/bin/dbus-daemon'].filter((p) => !existsSync(p))
const TITLE = 'Notified chat'
const FINISHED = 'The agent finished its turn and waits for input.'

/** Lines of a process's output; `next(re)` is the first not yet taken that matches, now or when it comes. */
function lineLog(streams, child) {
  const lines = []
  const taken = new Set()
  const waiters = []
  let rest = ''
  let ended = null
  const offer = () => {
    for (const w of [...waiters]) {
      const i = lines.findIndex((l, k) => !taken.has(k) && w.re.test(l))
      if (i >= 0) {
        taken.add(i)
        waiters.splice(waiters.indexOf(w), 1)
        clearTimeout(w.guard)
        w.resolve(lines[i].match(w.re))
      } else if (ended) {
        waiters.splice(waiters.indexOf(w), 1)
        clearTimeout(w.guard)
        w.reject(new Error(`the window ended (${ended}) before "${w.re}":\n${lines.join('\n')}`))
      }
    }
  }
  for (const s of streams)
    s.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n')
      rest = parts.pop()
      lines.push(...parts)
      offer()
    })
  child.once('exit', (code, signal) => {
    ended = signal || `status ${code}`
    offer()
  })
  return {
    text: () => lines.join('\n'),
    next: (re) =>
      new Promise((resolve, reject) => {
        const w = { re, resolve, reject }
        w.guard = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1)
          reject(new Error(`no "${re}" within ${WAIT_MS} ms:\n${lines.join('\n')}`))
        }, WAIT_MS)
        waiters.push(w)
        offer()
      }),
  }
}

// A session bus of the test's own: nothing is started on demand, so only
// the test's service answers for notifications.
function startBus(home) {
  const config = sessionBusConfig(join(home.home, 'bus'), { activation: false })
  const child = spawn('/usr/bin/dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  return new Promise((resolve, reject) => {
    let text = ''
    child.stdout.on('data', (c) => {
      text += c
      const nl = text.indexOf('\n')
      if (nl >= 0) resolve({ child, address: text.slice(0, nl).trim() })
    })
    child.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}: ${text}`)))
  })
}

const ended = (child) => !child || child.exitCode !== null || child.signalCode !== null

test('a chat agent that finishes out of view raises the desktop notification; its click focuses the window on the chat',
  { skip: missing.length > 0 && `needs ${missing.join(' and ')}` }, async () => {
    const home = privateHome('vesk-window-notify-')
    mkdirSync(SHOTS, { recursive: true })
    // The daemon's agent is the fake `claude`, keeping its files in the private home.
    process.env.PATH = `${join(here, 'fixtures')}:${process.env.PATH}`
    process.env.HOME = home.home
    let daemon, bus, child
    try {
      daemon = await startDaemon(arg('veskd'), home)
      bus = await startBus(home)
      const page = join(home.home, 'page.js')
      writeFileSync(page, `window.__veskNotifyTest = ${JSON.stringify({ port: daemon.port, token: daemon.token, title: TITLE, limitMs: waitLimit(540_000) })};\n` +
        readFileSync(join(here, 'window_notify_page.js'), 'utf8'), { mode: 0o600 })
      child = spawn('/usr/bin/xvfb-run', ['-a', '-s', '-screen 0 1600x1200x24', arg('notification-server'), arg('app')], {
        env: {
          ...process.env, ...home.env('app'), DBUS_SESSION_BUS_ADDRESS: bus.address, VESK_APP_TEST_HOOKS: '1',
          VESK_APP_TEST_SCRIPT: page, VESK_APP_TEST_SNAPSHOT: join(SHOTS, 'window-notify.png'),
          WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', XDG_RUNTIME_DIR: '', NO_AT_BRIDGE: '1',
        },
        stdio: ['pipe', 'pipe', 'pipe'],
        detached: true, // its own process group: the display, the service and the window end together
      })
      const out = lineLog([child.stdout, child.stderr], child)
      const desktop = (line) => child.stdin.write(`${line}\n`)
      const exit = new Promise((resolve) => child.once('exit', (code) => resolve(code)))

      await out.next(/^notification server ready$/)
      await out.next(/^check connected ok$/)
      await out.next(/^check away ok \/sessions$/)
      // Only now may the agent answer: its turn ends while the chat is out of view.
      writeFileSync(join(home.home, '.fake-claude-go'), '')
      const [line, json] = await out.next(/^notify (\{.*"summary":"[^"]* finished".*\})$/)
      const first = JSON.parse(json)
      assert.equal(first.summary, `${TITLE} finished`, line)
      assert.equal(first.body, FINISHED, line)
      assert.equal(first.app_name, 'Vesk', line)
      assert.deepEqual(first.actions, ['default', ''], line)
      assert.equal(first.hints['desktop-entry'], 'com.vesk.app', line)
      assert.equal(first.hints['suppress-sound'], true, `the page's sound is off, so the desktop stays silent: ${line}`)
      assert.doesNotMatch(line, /chat:/, 'the target stays in the window')

      // The user is elsewhere, then clicks the notification.
      desktop('unfocus')
      await out.next(/^unfocused$/)
      await out.next(/^check unfocused ok$/)
      desktop(`invoke ${first.id} default`)
      await out.next(/^check opened ok \/chats$/)
      desktop('focus')
      assert.equal((await out.next(/^focus (.*)$/))[1], 'Vesk', 'the window has the keyboard focus')

      // With sound, and an empty target: the click still focuses the window.
      const second = JSON.parse((await out.next(/^notify (\{.*"summary":"Second".*\})$/))[1])
      assert.equal(second.hints['sound-name'], 'message-new-instant')
      assert.equal(second.hints['suppress-sound'], undefined)
      assert.equal((await out.next(/^check second (.*)$/))[1], '{"ok":null}')
      desktop('unfocus')
      await out.next(/^unfocused$/)
      await out.next(/^check unfocused again ok$/)
      desktop(`invoke ${second.id} default`)
      await out.next(/^check refocused ok \/chats$/)

      assert.match((await out.next(/^check missing key (.*)$/))[1], /^\{"err":"(.*: )?command show_native_notification missing required key target"\}$/)
      // No notification service left: the command fails with the desktop's reason.
      desktop('release')
      await out.next(/^released$/)
      desktop('unfocus')
      assert.match((await out.next(/^check refused (.*)$/))[1], /^\{"err":"show toast: .+"\}$/)
      await out.next(/^snapshot written /)
      assert.equal(await exit, 0, out.text())
    } finally {
      if (!ended(child)) {
        const gone = new Promise((resolve) => child.once('exit', resolve))
        try {
          process.kill(-child.pid, 'SIGTERM')
        } catch {}
        await gone
      }
      if (!ended(bus?.child)) {
        const gone = new Promise((resolve) => bus.child.once('exit', resolve))
        bus.child.kill('SIGTERM')
        await gone
      }
      await daemon?.stop()
      home.remove()
    }
  })
