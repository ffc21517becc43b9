// Clipboard, external links and the app version: through the shell's
// granted plugin commands in the window, through the browser otherwise.
import { invoke, inWindow } from '../bridge'
import { inShell } from './platform'

export async function copyToClipboard(text: string): Promise<void> {
  if (inShell()) {
    await invoke('plugin:clipboard|write_text', { text })
    return
  }
  await navigator.clipboard.writeText(text)
}

export async function readClipboard(): Promise<string> {
  if (inShell()) return (await invoke<string>('plugin:clipboard|read_text')) ?? ''
  if (!navigator.clipboard?.readText) throw new Error('clipboard read not supported here')
  return navigator.clipboard.readText()
}

// The development host's page is a browser tab: the host opens no URLs, the browser does.
export async function openExternal(url: string): Promise<void> {
  if (inWindow()) {
    await invoke('plugin:opener|open_url', { url })
    return
  }
  window.open(url, '_blank', 'noopener,noreferrer')
}

export async function appVersion(): Promise<string> {
  return invoke<string>('get_app_version')
}
