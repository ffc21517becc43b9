// The page's icons (lucide), by the names stores and palette commands use,
// so that a store names an icon without importing a component.
import type { Component } from 'vue'
import {
  ArrowRight, BookOpen, Bot, CalendarClock, Columns2, FileText, Folder, FolderKanban, Keyboard, KeyRound, List,
  ListTree, MessageSquare, MessagesSquare, Network, NotebookPen, Palette, Plug, Plus, Rows2, ScrollText, Search,
  Server, Settings, SlidersHorizontal, SquareTerminal, Terminal, Users, X, Zap, Scaling, ArrowLeftRight, Copy,
  ClipboardPaste, TextSelect, Eraser, RefreshCw, FolderTree, Moon, Unplug, Construction, SearchX, TriangleAlert,
  ArrowLeft, ArrowUp, ArrowDown, Check, ChevronDown, ChevronRight, Circle, CircleCheck, CircleAlert, CircleDot,
  CircleSlash, Dot, Ellipsis, FolderOpen, FolderPlus, Flag, House, Link, Paperclip, Pencil, Play,
  Timer, Trash2, CornerDownLeft,
} from 'lucide-vue-next'

// The table every named icon comes from; `IconName` is checked at compile time
// where a template names an icon through the kit's `Icon`.
const ICON_TABLE = {
  'arrow-right': ArrowRight, book: BookOpen, bot: Bot, tasks: CalendarClock, 'split-h': Columns2, 'split-v': Rows2,
  file: FileText, folder: Folder, projects: FolderKanban, keyboard: Keyboard, key: KeyRound, list: List,
  tree: ListTree, message: MessageSquare, chats: MessagesSquare, cluster: Network, notes: NotebookPen,
  palette: Palette, connection: Plug, plus: Plus, logs: ScrollText, search: Search, ssh: Server,
  settings: Settings, sliders: SlidersHorizontal, terminals: SquareTerminal, terminal: Terminal, teams: Users,
  close: X, zap: Zap, balance: Scaling, switch: ArrowLeftRight, copy: Copy, paste: ClipboardPaste,
  'select-all': TextSelect, clear: Eraser, reload: RefreshCw, files: FolderTree, moon: Moon, unplug: Unplug,
  construction: Construction, 'search-x': SearchX, warning: TriangleAlert,
  'arrow-left': ArrowLeft, 'arrow-up': ArrowUp, 'arrow-down': ArrowDown, check: Check, 'chevron-down': ChevronDown,
  'chevron-right': ChevronRight, circle: Circle, done: CircleCheck, failed: CircleAlert, running: CircleDot,
  cancelled: CircleSlash, dot: Dot, more: Ellipsis, 'folder-open': FolderOpen,
  'folder-plus': FolderPlus, flag: Flag, home: House, link: Link, attach: Paperclip, edit: Pencil, play: Play,
  timer: Timer, trash: Trash2, 'file-entry': FileText,
  'chat-design': Palette, 'chat-notes': NotebookPen, 'chat-dedicated': MessageSquare, interrupted: Zap, enter: CornerDownLeft,
} as const satisfies Record<string, Component>

export type IconName = keyof typeof ICON_TABLE
export const ICONS: Record<string, Component> = ICON_TABLE

/** An icon given by name or as a component; null for a name it does not know. */
export function knownIcon(icon: string | Component | undefined | null): Component | null {
  if (!icon) return null
  return typeof icon === 'string' ? ICONS[icon] ?? null : icon
}

/** The icon of a name, or of a component given as is; a plain list icon for an unknown name. */
export function iconOf(icon: string | Component | undefined): Component {
  if (!icon) return ArrowRight
  if (typeof icon === 'string') return ICONS[icon] ?? ArrowRight
  return icon
}
