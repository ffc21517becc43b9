// The workspace screen's model: sessions grouped into projects, pane layouts
// (a tree of split panes per layout, each pane one session's terminal, the
// file editor or nothing), the focused pane, the last tab of each project,
// terminal titles, labels and layout colours. It never talks to the daemon
// itself: it drives the sessions store (attach on focus, subscribe on open,
// kill on tab close, subscribe again after a reconnect).
import { defineStore } from 'pinia'
import { computed, ref, shallowRef, watch } from 'vue'
import { log } from '../../lib/diagnostics'
import { isCoarsePointer } from '../../lib/platform'
import { randomId } from '../../lib/text'
import type { SessionInfo } from '../../stores/types'
import { useConnectionStore } from '../connection/store'
import { useSessionsStore } from '../sessions/store'
import {
  assignLayoutColors, balance, emptyRoot, findLeaf, holdsEditor, holdsSession, keyName, keyNode, keyPath, leafOf, leaves,
  mapLeaves, newLeaf, paneRects, projectKeyOf, removePane, ROOT_PANE_ID, sessionLabels, setSplitSizes, spatialNeighbour,
  splitLeaf, SSH_PROJECT_KEY, withoutSession, type Direction, type PaneLeaf, type PaneNode, type PaneRect,
} from './paneTree'

export const LAYOUTS_KEY = 'vesk:session-layouts'
export const LEGACY_LAYOUTS_KEY = 'vesk:pane-layouts-by-project'
export const LAYOUT_SAVE_DELAY_MS = 5_000

export interface Layout {
  tree: PaneNode
  focusedPaneId: string
}
export interface WorkspaceProject {
  root: string
  path: string
  nodeId: string | null
  name: string
  sessions: SessionInfo[]
}
export { SSH_PROJECT_KEY, keyPath as projectKeyPath, keyNode as projectKeyNode }

interface Stored {
  layouts: Record<string, Layout>
  activeLayoutId: string | null
  layoutColors: Record<string, string>
}

function isNode(v: any): v is PaneNode {
  if (!v || typeof v !== 'object' || typeof v.id !== 'string') return false
  if (v.type === 'leaf') return v.sessionId === null || typeof v.sessionId === 'string'
  return v.type === 'split' && (v.dir === 'h' || v.dir === 'v') && Array.isArray(v.children) && v.children.length > 0 &&
    v.children.every(isNode) && Array.isArray(v.sizes) && v.sizes.length === v.children.length
}

export function readStoredLayouts(raw: string | null): Stored {
  const empty: Stored = { layouts: {}, activeLayoutId: null, layoutColors: {} }
  let v: any
  try {
    v = raw ? JSON.parse(raw) : null
  } catch {
    return empty
  }
  if (!v || typeof v !== 'object' || !v.layouts || typeof v.layouts !== 'object') return empty
  const layouts: Record<string, Layout> = {}
  for (const [id, l] of Object.entries<any>(v.layouts))
    if (l && isNode(l.tree)) layouts[id] = { tree: l.tree, focusedPaneId: typeof l.focusedPaneId === 'string' ? l.focusedPaneId : leaves(l.tree)[0].id }
  const activeLayoutId = typeof v.activeLayoutId === 'string' && layouts[v.activeLayoutId] ? v.activeLayoutId : null
  const layoutColors: Record<string, string> = {}
  for (const [id, c] of Object.entries<any>(v.layoutColors ?? {})) if (typeof c === 'string' && layouts[id]) layoutColors[id] = c
  return { layouts, activeLayoutId, layoutColors }
}

function loadStored(): Stored {
  try {
    localStorage.removeItem(LEGACY_LAYOUTS_KEY)
    return readStoredLayouts(localStorage.getItem(LAYOUTS_KEY))
  } catch {
    return { layouts: {}, activeLayoutId: null, layoutColors: {} }
  }
}

export const useWorkspaceStore = defineStore('workspace', () => {
  const sessions = useSessionsStore()
  const conn = useConnectionStore()
  const stored = loadStored()
  const startLayout = stored.activeLayoutId ? stored.layouts[stored.activeLayoutId] : null

  const paneRoot = shallowRef<PaneNode>(startLayout?.tree ?? emptyRoot())
  const focusedPaneId = ref<string>(
    startLayout && findLeaf(startLayout.tree, startLayout.focusedPaneId) ? startLayout.focusedPaneId : leaves(paneRoot.value)[0].id,
  )
  const layoutVersion = ref(0)
  const activeProjectRoot = ref<string | null>(null)
  const activeTabByProject = ref<Record<string, string>>({})
  const terminalTitles = shallowRef<Record<string, string>>({})
  const layouts = shallowRef<Record<string, Layout>>(stored.layouts)
  const activeLayoutId = ref<string | null>(stored.activeLayoutId)
  const layoutColors = shallowRef<Record<string, string>>(stored.layoutColors)
  const projectOrder = ref<string[]>([])
  const labelMemory = new Map<string, string>()
  let switchTicket = 0

  function bump() {
    layoutVersion.value++
  }
  function setTree(tree: PaneNode) {
    paneRoot.value = tree
    bump()
  }

  // ---- derived ----
  // Listed means in the session list, hidden ones too: a background run
  // opened in a pane shows there, though no project lists it as a tab.
  const listed = computed(() => new Map(sessions.allSessions.map((s) => [s.id, s])))
  const visibleIds = computed(() => new Set(sessions.visibleSessions.map((s) => s.id)))
  const projects = computed(() => {
    const groups = new Map<string, WorkspaceProject>()
    for (const s of sessions.visibleSessions) {
      if (s.team_id) continue
      const key = projectKeyOf(s)
      let g = groups.get(key)
      if (!g) groups.set(key, (g = { root: key, path: keyPath(key), nodeId: keyNode(key), name: keyName(key), sessions: [] }))
      g.sessions.push(s)
    }
    const out = new Map<string, WorkspaceProject>()
    for (const key of projectOrder.value) if (groups.has(key)) out.set(key, groups.get(key)!)
    for (const [key, g] of groups) if (!out.has(key)) out.set(key, g)
    return out
  })
  watch(projects, (p) => {
    const missing = [...p.keys()].filter((k) => !projectOrder.value.includes(k))
    if (missing.length) projectOrder.value = [...projectOrder.value, ...missing]
  })
  const projectList = computed(() => [...projects.value.values()])
  const activeProject = computed(() => (activeProjectRoot.value ? projects.value.get(activeProjectRoot.value) ?? null : null))
  const focusedLeaf = computed(() => findLeaf(paneRoot.value, focusedPaneId.value))
  const activeSession = computed<SessionInfo | null>(() => {
    const id = focusedLeaf.value?.sessionId
    if (id && listed.value.has(id)) return listed.value.get(id)!
    const p = activeProject.value
    if (!p) return null
    const tab = activeTabByProject.value[p.root]
    return p.sessions.find((s) => s.id === tab) ?? p.sessions[0] ?? null
  })
  /** The session the workspace shows in front: the focused pane's, even before it is listed. */
  const activeSessionId = computed(() => focusedLeaf.value?.sessionId ?? activeSession.value?.id ?? null)
  const paneSessionIds = computed(() => new Set(leaves(paneRoot.value).flatMap((l) => (l.sessionId ? [l.sessionId] : []))))
  const paneSessionIdList = computed(() => [...paneSessionIds.value].sort())
  const layoutSessions = computed(() =>
    leaves(paneRoot.value).flatMap((l, i) => {
      const s = l.sessionId ? listed.value.get(l.sessionId) : undefined
      return s ? [{ session: s, paneNo: i + 1, paneId: l.id }] : []
    }),
  )
  const focusedPaneEmpty = computed(() => !!focusedLeaf.value && !focusedLeaf.value.sessionId && !focusedLeaf.value.editor)
  const editorPaneId = computed(() => leaves(paneRoot.value).find((l) => l.editor)?.id ?? null)
  const sessionLabelMap = computed(() => sessionLabels(sessions.visibleSessions, terminalTitles.value, labelMemory))

  /** Every layout with the active one as it is now. */
  const allLayouts = computed<Record<string, Layout>>(() =>
    activeLayoutId.value ? { ...layouts.value, [activeLayoutId.value]: { tree: paneRoot.value, focusedPaneId: focusedPaneId.value } } : layouts.value,
  )
  watch(
    [allLayouts, visibleIds],
    ([all, list]) => {
      const qualifying = Object.entries(all)
        .filter(([, l]) => leaves(l.tree).filter((x) => x.sessionId && list.has(x.sessionId)).length >= 2)
        .map(([id]) => id)
      const next = assignLayoutColors(qualifying, layoutColors.value)
      if (JSON.stringify(next) !== JSON.stringify(layoutColors.value)) layoutColors.value = next
    },
    { immediate: true },
  )
  const sessionGroupColors = computed(() => {
    const out: Record<string, string> = {}
    const all = allLayouts.value
    const order = activeLayoutId.value ? [activeLayoutId.value, ...Object.keys(all).filter((k) => k !== activeLayoutId.value)] : Object.keys(all)
    for (const id of order) {
      const color = layoutColors.value[id]
      if (!color) continue
      for (const l of leaves(all[id].tree)) if (l.sessionId && !(l.sessionId in out)) out[l.sessionId] = color
    }
    return out
  })

  // ---- saving ----
  let saveTimer: ReturnType<typeof setTimeout> | null = null
  function saveNow() {
    if (saveTimer) clearTimeout(saveTimer)
    saveTimer = null
    try {
      localStorage.setItem(LAYOUTS_KEY, JSON.stringify({ layouts: allLayouts.value, activeLayoutId: activeLayoutId.value, layoutColors: layoutColors.value }))
    } catch {
      /* storage errors are ignored */
    }
  }
  watch([paneRoot, focusedPaneId, layouts, activeLayoutId, layoutColors], () => {
    if (saveTimer) clearTimeout(saveTimer)
    saveTimer = setTimeout(saveNow, LAYOUT_SAVE_DELAY_MS)
  })
  // A page that goes away within the delay still keeps its last layout.
  if (typeof window !== 'undefined') window.addEventListener('pagehide', () => saveTimer && saveNow())

  // ---- helpers ----
  function subscribe(id: string, what: string) {
    sessions.markSticky(id)
    if (!conn.connected || sessions.subscribedSessions.has(id)) return
    sessions.resumeOutput(id).catch((e) => log.warn('session-stream', what, { error: String(e), session_id: id }))
  }
  function recordTab(s: SessionInfo | undefined) {
    if (!s) return
    const key = projectKeyOf(s)
    activeProjectRoot.value = key
    activeTabByProject.value = { ...activeTabByProject.value, [key]: s.id }
  }
  function ensureActiveLayout() {
    if (!activeLayoutId.value) activeLayoutId.value = randomId()
  }
  /** Drops a session from the stored (inactive) layouts, deleting layouts left empty. */
  function dropFromStoredLayouts(sessionId: string) {
    const next: Record<string, Layout> = {}
    let changed = false
    for (const [id, l] of Object.entries(layouts.value)) {
      if (id === activeLayoutId.value) continue
      if (!leafOf(l.tree, sessionId) && !leaves(l.tree).some((x) => x.priorSessionId === sessionId)) {
        next[id] = l
        continue
      }
      changed = true
      const tree = withoutSession(l.tree, sessionId)
      if (holdsSession(tree) || holdsEditor(tree)) next[id] = { ...l, tree }
    }
    if (changed) layouts.value = next
  }

  // ---- operations ----
  function setTerminalTitle(id: string, title: string | null) {
    if ((terminalTitles.value[id] ?? null) === (title || null)) return
    const next = { ...terminalTitles.value }
    if (title) next[id] = title
    else delete next[id]
    terminalTitles.value = next
  }
  const clearTerminalTitle = (id: string) => setTerminalTitle(id, null)

  function focusPane(paneId: string) {
    const leaf = findLeaf(paneRoot.value, paneId)
    if (!leaf) return
    focusedPaneId.value = paneId
    if (!leaf.sessionId) return
    const s = listed.value.get(leaf.sessionId)
    if (s) recordTab(s)
    if (conn.connected && !(sessions.attached && sessions.currentSessionId === leaf.sessionId))
      sessions.attachTo(leaf.sessionId).catch(() => {})
  }

  function setPaneSession(paneId: string, sessionId: string) {
    let tree = withoutSession(paneRoot.value, sessionId)
    tree = mapLeaves(tree, (l) => (l.id === paneId ? { ...l, sessionId, editor: false, priorSessionId: null } : l))
    ensureActiveLayout()
    setTree(tree)
    dropFromStoredLayouts(sessionId)
    focusPane(paneId)
    subscribe(sessionId, 'subscribeOutput failed on pane open')
    recordTab(listed.value.get(sessionId))
  }

  function openSession(sessionId: string) {
    if (activeLayoutId.value && focusedPaneEmpty.value) setPaneSession(focusedPaneId.value, sessionId)
    else switchTab(sessionId)
  }

  function switchTo(layoutId: string, target: Layout, sessionId: string) {
    const prevId = activeLayoutId.value
    const saved = { ...layouts.value }
    if (prevId) {
      if (holdsSession(paneRoot.value) || holdsEditor(paneRoot.value)) saved[prevId] = { tree: paneRoot.value, focusedPaneId: focusedPaneId.value }
      else delete saved[prevId]
    }
    const list = listed.value
    const tree = mapLeaves(target.tree, (l) =>
      l.sessionId && l.sessionId !== sessionId && !list.has(l.sessionId) && !sessions.isSessionCreationPending(l.sessionId) ? { ...l, sessionId: null } : l,
    )
    saved[layoutId] = { tree, focusedPaneId: target.focusedPaneId }
    layouts.value = saved
    activeLayoutId.value = layoutId
    setTree(tree)
    focusedPaneId.value = leafOf(tree, sessionId)?.id ?? (findLeaf(tree, target.focusedPaneId) ? target.focusedPaneId : leaves(tree)[0].id)
  }

  function switchTab(sessionId: string) {
    const ticket = ++switchTicket
    const here = leafOf(paneRoot.value, sessionId)
    if (here && activeLayoutId.value) {
      focusedPaneId.value = here.id
    } else {
      const found = Object.entries(layouts.value).find(([id, l]) => id !== activeLayoutId.value && leafOf(l.tree, sessionId))
      if (found) switchTo(found[0], found[1], sessionId)
      else {
        const leafId = randomId()
        switchTo(randomId(), { tree: newLeaf(leafId, sessionId), focusedPaneId: leafId }, sessionId)
      }
    }
    focusPane(focusedPaneId.value)
    subscribe(sessionId, 'subscribeOutput failed on tab switch')
    const s = listed.value.get(sessionId)
    if (s) return recordTab(s)
    // Not listed yet (just created): take it as the tab once it is.
    const stop = watch(listed, (l) => {
      if (ticket !== switchTicket) return stop()
      const found = l.get(sessionId)
      if (!found) return
      stop()
      recordTab(found)
    })
  }

  function switchProject(key: string, openLast = false) {
    activeProjectRoot.value = key
    if (openLast) autoOpenLastSessionForActiveProject()
  }

  function autoOpenLastSessionForActiveProject() {
    const p = activeProject.value
    if (!p || !p.sessions.length) return
    const tab = activeTabByProject.value[p.root]
    switchTab(p.sessions.find((s) => s.id === tab)?.id ?? p.sessions[0].id)
  }

  function cycleTab(step: number) {
    const list = activeProject.value?.sessions ?? []
    if (!list.length) return
    const i = list.findIndex((s) => s.id === activeSession.value?.id)
    switchTab(list[(((i < 0 ? 0 : i + step) % list.length) + list.length) % list.length].id)
  }
  const nextTab = () => cycleTab(1)
  const prevTab = () => cycleTab(-1)
  function tabAtIndex(i: number) {
    const s = activeProject.value?.sessions[i]
    if (s) switchTab(s.id)
  }
  function cycleProject(step: number) {
    const keys = [...projects.value.keys()]
    if (!keys.length) return
    const i = activeProjectRoot.value ? keys.indexOf(activeProjectRoot.value) : -1
    switchProject(keys[(((i < 0 ? 0 : i + step) % keys.length) + keys.length) % keys.length], true)
  }
  const nextProject = () => cycleProject(1)
  const prevProject = () => cycleProject(-1)

  async function closeTab(sessionId: string) {
    const s = listed.value.get(sessionId)
    const project = (s && projects.value.get(projectKeyOf(s))) || activeProject.value
    const list = project?.sessions ?? []
    const i = list.findIndex((x) => x.id === sessionId)
    const neighbour = i >= 0 ? list[i + 1] ?? list[i - 1] ?? null : null
    const wasActive = activeSession.value?.id === sessionId || activeSessionId.value === sessionId
    const killed = Promise.resolve().then(() => sessions.killSession(sessionId))
    setTree(withoutSession(paneRoot.value, sessionId))
    dropFromStoredLayouts(sessionId)
    clearTerminalTitle(sessionId)
    if (wasActive) {
      if (neighbour) switchTab(neighbour.id)
      else if (sessions.currentSessionId === sessionId) sessions.detach().catch(() => {})
    }
    const root = activeProjectRoot.value
    if (root && activeTabByProject.value[root] === sessionId) {
      const next = { ...activeTabByProject.value }
      delete next[root]
      activeTabByProject.value = next
    }
    try {
      await killed
    } catch (e) {
      log.warn('session-stream', 'Failed to kill session', { error: String(e), session_id: sessionId })
    }
  }

  async function closeAllInProject(key: string) {
    for (const s of [...(projects.value.get(key)?.sessions ?? [])]) await closeTab(s.id)
  }

  function splitPane(paneId: string, dir: 'h' | 'v', position: 'after' | 'before' = 'after') {
    const leaf = findLeaf(paneRoot.value, paneId)
    if (!leaf) return
    const ids = { split: randomId(), leaf: randomId() }
    ensureActiveLayout()
    setTree(splitLeaf(paneRoot.value, paneId, dir, position, ids))
    focusedPaneId.value = ids.leaf
  }

  function closePane(paneId: string) {
    if (paneRoot.value.type === 'leaf') {
      if (paneRoot.value.id === paneId) setTree({ ...paneRoot.value, sessionId: null, editor: false, priorSessionId: null })
      return
    }
    if (!findLeaf(paneRoot.value, paneId)) return
    setTree(removePane(paneRoot.value, paneId))
    focusedPaneId.value = leaves(paneRoot.value)[0].id
  }

  function resizeSplit(splitId: string, sizes: number[]) {
    paneRoot.value = setSplitSizes(paneRoot.value, splitId, sizes)
  }
  const commitResize = bump
  const balancePanes = () => setTree(balance(paneRoot.value))

  function navigatePane(step: 'next' | 'prev') {
    const list = leaves(paneRoot.value)
    const i = list.findIndex((l) => l.id === focusedPaneId.value)
    const j = (((i < 0 ? 0 : i + (step === 'next' ? 1 : -1)) % list.length) + list.length) % list.length
    focusPane(list[j].id)
  }

  function navigatePaneSpatial(dir: Direction, rects: PaneRect[]) {
    const id = spatialNeighbour(rects, focusedPaneId.value, dir)
    if (id) focusPane(id)
  }

  function openEditorPane(): string {
    if (editorPaneId.value) {
      focusedPaneId.value = editorPaneId.value
      return editorPaneId.value
    }
    const target = focusedLeaf.value ?? leaves(paneRoot.value)[0]
    setTree(mapLeaves(paneRoot.value, (l) => (l.id === target.id ? { ...l, editor: true, priorSessionId: l.sessionId, sessionId: null } : l)))
    focusedPaneId.value = target.id
    return target.id
  }

  function closeEditorPane(paneId: string) {
    const shown = paneSessionIds.value
    setTree(
      mapLeaves(paneRoot.value, (l) => {
        if (l.id !== paneId || !l.editor) return l
        const prior = l.priorSessionId && listed.value.has(l.priorSessionId) && !shown.has(l.priorSessionId) ? l.priorSessionId : null
        return { ...l, editor: false, sessionId: prior, priorSessionId: null }
      }),
    )
  }

  const setActiveProjectRoot = (root: string | null) => (activeProjectRoot.value = root)
  const sessionLabel = (id: string) => sessionLabelMap.value[id] || id.slice(0, 8)
  const rects = (width: number, height: number) => paneRects(paneRoot.value, width, height)

  // ---- watchers ----
  // On a phone the workspace shows a session at once, but only while it is
  // in view: opening one attaches it, which would take the terminal away
  // from the session view the user is typing in.
  const inView = ref(false)
  const autoOpenOnPhone = () => {
    if (inView.value && isCoarsePointer() && (!focusedLeaf.value || focusedPaneEmpty.value)) autoOpenLastSessionForActiveProject()
  }
  function setInView(shown: boolean) {
    inView.value = shown
    autoOpenOnPhone()
  }
  watch(projects, (p) => {
    if (!p.size) return
    if (!activeProjectRoot.value || !p.has(activeProjectRoot.value)) activeProjectRoot.value = p.keys().next().value!
    autoOpenOnPhone()
  })

  // Once a full list is known, panes of sessions that are gone are emptied;
  // never before (a missing list after a reconnect must not empty them).
  watch(
    () => [sessions.sessionListSynced, sessions.sessions, sessions.endedSessions] as const,
    ([synced]) => {
      if (!synced) return
      const known = new Set([...sessions.sessions.map((s) => s.id), ...Object.keys(sessions.endedSessions)])
      const gone = (id: string | null | undefined) => !!id && !known.has(id) && !sessions.isSessionCreationPending(id)
      const clean = (tree: PaneNode) =>
        mapLeaves(tree, (l) => (gone(l.sessionId) || gone(l.priorSessionId) ? { ...l, sessionId: gone(l.sessionId) ? null : l.sessionId, priorSessionId: gone(l.priorSessionId) ? null : l.priorSessionId } : l))
      const tree = clean(paneRoot.value)
      if (JSON.stringify(tree) !== JSON.stringify(paneRoot.value)) setTree(tree)
      const next: Record<string, Layout> = {}
      let changed = false
      for (const [id, l] of Object.entries(layouts.value)) {
        if (id === activeLayoutId.value) {
          next[id] = l
          continue
        }
        const t = clean(l.tree)
        if (t !== l.tree && JSON.stringify(t) !== JSON.stringify(l.tree)) changed = true
        if (holdsSession(t) || holdsEditor(t)) next[id] = { ...l, tree: t }
        else changed = true
      }
      if (changed) layouts.value = next
    },
    { immediate: true },
  )

  // After a reconnect every sticky or shown session that is listed follows
  // its output again.
  watch(
    () => [conn.connected, sessions.sessions, sessions.stickySessions, paneSessionIdList.value] as const,
    ([up]) => {
      if (!up) return
      const ids = new Set([...sessions.stickySessions, ...paneSessionIds.value])
      for (const id of ids)
        if (sessions.findSession(id) && !sessions.subscribedSessions.has(id))
          sessions.resumeOutput(id).catch((e) => log.warn('session-stream', 'subscribeOutput failed on reconnect sweep', { error: String(e), session_id: id }))
    },
  )

  return {
    paneRoot, focusedPaneId, layoutVersion, activeProjectRoot, activeTabByProject, terminalTitles, layouts: allLayouts,
    activeLayoutId, layoutColors, projectOrder, projects, projectList, activeProject, activeSession, activeSessionId,
    paneSessionIds, paneSessionIdList, layoutSessions, listed, focusedPaneEmpty, editorPaneId, sessionLabelMap,
    sessionGroupColors, setTerminalTitle, clearTerminalTitle, focusPane, setPaneSession, openSession, switchTab,
    switchProject, autoOpenLastSessionForActiveProject, nextTab, prevTab, tabAtIndex, nextProject, prevProject,
    closeTab, closeAllInProject, splitPane, closePane, resizeSplit, commitResize, balancePanes, navigatePane,
    navigatePaneSpatial, openEditorPane, closeEditorPane, setActiveProjectRoot, sessionLabel, rects, saveNow, setInView,
  }
})

export type { PaneLeaf, PaneNode, PaneRect, Direction }
export { ROOT_PANE_ID }
