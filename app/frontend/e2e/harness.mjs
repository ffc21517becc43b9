// The page checks' harness itself: run.mjs against a development host whose
// core answers "not found" to every call must fail each of its checks with
// that answer. None may pass or be skipped, so a broken core cannot pass.
//   node e2e/harness.mjs --veskd BIN/veskd --vesk BIN/vesk
import { spawn } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { arg } from './chain.mjs'

const here = (name) => fileURLToPath(new URL(name, import.meta.url))

function runChecks(app) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--test-reporter=tap', here('run.mjs'), '--app', app, '--veskd', arg('veskd'), '--vesk', arg('vesk')], {
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let out = ''
    child.stdout.on('data', (c) => (out += c))
    child.stderr.on('data', (c) => (out += c))
    child.on('error', reject)
    child.on('exit', (code) => resolve({ code, out }))
  })
}

const count = (out, what) => Number(out.match(new RegExp(`^# ${what} (\\d+)$`, 'm'))?.[1] ?? NaN)

test('a core that answers "not found" fails every page check with its answer, none passed or skipped', async () => {
  const { code, out } = await runChecks(here('fixtures/broken_core.mjs'))
  const report = `\n--- run.mjs said ---\n${out.slice(-4000)}`
  assert.notEqual(code, 0, `run.mjs ended with status 0${report}`)
  assert.match(out, /the app core cannot answer get_profiles: command get_profiles not found/, report)
  assert.equal(count(out, 'pass'), 0, report)
  assert.equal(count(out, 'skipped'), 0, report)
  assert.equal(count(out, 'todo'), 0, report)
  assert.ok(count(out, 'fail') > 0, report)
  assert.equal(count(out, 'fail'), count(out, 'tests'), report)
})
