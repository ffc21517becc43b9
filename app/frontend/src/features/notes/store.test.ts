import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useNotesStore } from './store'

beforeEach(() => freshPinia())

describe('the open note and the answers to its reads', () => {
  async function opened() {
    const core = fakeCore()
    const notes = useNotesStore()
    await notes.openNote('a.md')
    notes.onNoteContent({ path: 'a.md', content: 'first', sha256: 'v1' })
    await flush()
    return { core, notes }
  }

  it('a re-read answered after the user typed keeps the typing and its base, so the save meets the change', async () => {
    const { core, notes } = await opened()
    notes.setCurrent('first and mine')
    // The answer to a read asked for while the note was still clean.
    notes.onNoteContent({ path: 'a.md', content: 'first and theirs', sha256: 'v2' })
    expect(notes.current).toBe('first and mine')
    expect(notes.isDirty).toBe(true)
    await notes.save()
    expect(core.named('write_note').at(-1)?.args).toMatchObject({ path: 'a.md', content: 'first and mine', baseSha256: 'v1' })
  })

  it('a clean note takes the fresh text, and a note being opened takes its own even over unsaved text', async () => {
    const { notes } = await opened()
    notes.onNoteContent({ path: 'a.md', content: 'changed elsewhere', sha256: 'v2' })
    expect([notes.current, notes.baseSha, notes.isDirty]).toEqual(['changed elsewhere', 'v2', false])

    notes.setCurrent('typed, then discarded')
    vi.stubGlobal('confirm', () => true)
    await notes.openNote('b.md')
    vi.unstubAllGlobals()
    notes.onNoteContent({ path: 'b.md', content: 'second note', sha256: 'w1' })
    expect([notes.openPath, notes.current, notes.baseSha, notes.isDirty]).toEqual(['b.md', 'second note', 'w1', false])
  })

  it('the shown note opened again keeps what is typed before its read answers', async () => {
    const { core, notes } = await opened()
    await notes.openNote('a.md')
    expect(notes.opening).toBe(false)
    notes.setCurrent('first and mine')
    notes.onNoteContent({ path: 'a.md', content: 'first', sha256: 'v1' })
    expect([notes.current, notes.isDirty]).toEqual(['first and mine', true])
    await notes.save()
    expect(core.named('write_note').at(-1)?.args).toMatchObject({ content: 'first and mine', baseSha256: 'v1' })
  })

  it('reloading a note in conflict puts the daemon\'s version in place of the typing', async () => {
    const { core, notes } = await opened()
    notes.setCurrent('first and mine')
    await notes.save()
    notes.onNoteWriteConflict({ path: 'a.md', current_sha256: 'v2' })
    await notes.openNote('a.md')
    expect(core.named('read_note')).toHaveLength(2)
    notes.onNoteContent({ path: 'a.md', content: 'theirs', sha256: 'v2' })
    expect([notes.current, notes.baseline, notes.baseSha, notes.isDirty, notes.conflict]).toEqual(['theirs', 'theirs', 'v2', false, null])
  })
})

describe('saving the open note', () => {
  it('typing after a save went out stays unsaved, and its save waits for that answer and takes its base', async () => {
    const core = fakeCore()
    const notes = useNotesStore()
    await notes.openNote('a.md')
    notes.onNoteContent({ path: 'a.md', content: 'v1 text', sha256: 'v1' })
    notes.setCurrent('v2 text')
    await notes.save()
    notes.setCurrent('v3 text')
    await notes.save()
    expect(core.named('write_note').map((c) => c.args.content)).toEqual(['v2 text'])
    notes.onNoteSaved({ path: 'a.md', sha256: 'v2' })
    expect(notes.baseline).toBe('v2 text')
    await flush()
    expect(core.named('write_note').map((c) => [c.args.content, c.args.baseSha256])).toEqual([['v2 text', 'v1'], ['v3 text', 'v2']])
    notes.onNoteSaved({ path: 'a.md', sha256: 'v3' })
    expect([notes.isDirty, notes.saving, notes.conflict]).toEqual([false, false, null])
  })
})

describe('attachments across a change of vault node', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('a load left waiting on the node before does not time out the same path\'s load on the next', async () => {
    fakeCore()
    const notes = useNotesStore()
    void notes.openNote('pics/a.png')
    await vi.advanceTimersByTimeAsync(20_000)
    notes.setPreferredNode('node-2')
    void notes.openNote('pics/a.png')
    await vi.advanceTimersByTimeAsync(15_000)
    expect([notes.opening, notes.openError]).toEqual([true, null])
    notes.onNoteBinary({ node_id: 'node-2', path: 'pics/a.png', data_base64: 'iVBO', mime: 'image/png' })
    await vi.advanceTimersByTimeAsync(0)
    expect([notes.opening, notes.openBinary?.mime]).toEqual([false, 'image/png'])
  })
})

describe('the error banner', () => {
  it('a later success of a tree action ends the banner of an earlier failure', async () => {
    const notes = useNotesStore()
    fakeCore({
      create_note: (a) => setTimeout(() => a.path === 'plan.md'
        ? notes.onNoteError({ request_id: a.requestId, message: 'Cannot create plan.md: File exists' })
        : notes.onNoteActionResult({ request_id: a.requestId })),
    })
    await expect(notes.createNote('plan.md')).rejects.toThrow('File exists')
    expect(notes.lastError).toBe('Cannot create plan.md: File exists')
    await notes.createNote('plan2.md')
    expect(notes.lastError).toBeNull()
  })
})
