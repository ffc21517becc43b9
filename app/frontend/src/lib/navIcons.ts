// The navigation's icons, apart from the named-icon table (lib/icons.ts):
// the root component draws only these, and the table's sixty icons stay out
// of the page's main script, with the views and dialogs that name them.
import type { Component } from 'vue'
import {
  Bot, CalendarClock, FolderKanban, FolderTree, List, MessagesSquare, Network, NotebookPen, Plug, ScrollText, Server,
  Settings, SquareTerminal, Users,
} from 'lucide-vue-next'

/** The icons of the main-menu items and the fixed navigation entries. */
export const NAV_ICONS: Record<string, Component> = {
  workspace: SquareTerminal, chats: MessagesSquare, projects: FolderKanban, files: FolderTree, ssh: Server,
  notes: NotebookPen, 'agent-docs': Bot, tasks: CalendarClock, teams: Users, cluster: Network, logs: ScrollText,
  connection: Plug, sessions: List, settings: Settings,
}
