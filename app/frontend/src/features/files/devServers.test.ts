import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useProjectFilesStore } from './projectFiles'
import { useDevServersStore } from './devServers'

const P = '6f2a1c3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b'
const manifest = { name: 'package.json', path: 'package.json', is_dir: false }

describe('run panel scans', () => {
  beforeEach(freshPinia)

  it('a rescan asked while a scan lists the folder sees the folder as it is after the change', async () => {
    const core = fakeCore({ load_project_runners: () => [] })
    const files = useProjectFilesStore()
    const dev = useDevServersStore()
    const first = dev.ensureLoaded(P)
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(1))
    // The manifest is written, and a rescan asked, before the first
    // listing's answer (which does not hold it yet) comes.
    const again = dev.reload(P)
    await flush()
    files.onList({ project_id: P, path: '', entries: [] })
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(2))
    files.onList({ project_id: P, path: '', entries: [manifest] })
    await vi.waitFor(() => expect(core.named('read_project_file')).toHaveLength(1))
    files.onContent({ project_id: P, path: 'package.json', content: JSON.stringify({ scripts: { dev: 'vite' } }), sha256: 'h' })
    await Promise.all([first, again])
    expect(dev.getRunners(P).map((r) => r.label)).toEqual(['dev'])
    expect(dev.isLoading(P)).toBe(false)
  })

  it('rescans asked while one runs make one more scan', async () => {
    const core = fakeCore({ load_project_runners: () => [] })
    const files = useProjectFilesStore()
    const dev = useDevServersStore()
    const first = dev.reload(P)
    const later = [dev.reload(P), dev.reload(P), dev.reload(P)]
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(1))
    files.onList({ project_id: P, path: '', entries: [] })
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(2))
    files.onList({ project_id: P, path: '', entries: [] })
    await Promise.all([first, ...later])
    expect(core.named('list_project_files')).toHaveLength(2)
  })
})
