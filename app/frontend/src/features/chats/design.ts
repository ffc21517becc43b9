// The design preview's pure parts: which screen to show, the link script put
// into each screen, the device widths and the stage's scale.
import { readPercent } from '../../lib/prefs'

export const DEVICE_WIDTHS = { phone: 390, tablet: 768, full: 1280 } as const
export type Device = keyof typeof DEVICE_WIDTHS
export const SPLIT_KEY = 'vesk-design-split'
export const DEVICE_KEY = 'vesk-design-device'

export const readSplit = (): number => readPercent(SPLIT_KEY, 55)
export function readDevice(): Device {
  const v = localStorage.getItem(DEVICE_KEY)
  return v === 'tablet' || v === 'full' ? v : 'phone'
}

export function pickScreen(names: string[], current: string | null): string | null {
  if (current && names.includes(current)) return current
  return names.find((n) => n === 'home.html') ?? names.find((n) => n === 'index.html') ?? names[0] ?? null
}

// Relative links inside a screen select the screen of that name instead of navigating.
const NAV_SCRIPT = `<script>document.addEventListener('click',function(e){var a=e.target&&e.target.closest&&e.target.closest('a[href]');if(!a)return;var h=a.getAttribute('href')||'';if(/^[a-z][a-z0-9+.-]*:/i.test(h)||h.charAt(0)==='#')return;e.preventDefault();parent.postMessage({type:'vesk-design-nav',screen:h.split('#')[0]},'*')},true)</script>`

export function withNavScript(html: string): string {
  const i = html.toLowerCase().lastIndexOf('</body>')
  return i < 0 ? html + NAV_SCRIPT : html.slice(0, i) + NAV_SCRIPT + html.slice(i)
}

export function screenOfNav(screen: string): string {
  const s = screen.replace(/^\.\//, '')
  return s.split('/').pop() ?? s
}

export function stageBox(stageWidth: number | null, stageHeight: number, device: Device) {
  const width = DEVICE_WIDTHS[device]
  const scale = stageWidth ? Math.min(1, stageWidth / width) : 1
  const boxHeight = Math.max(stageHeight, 384)
  return { scale, boxWidth: Math.round(width * scale), boxHeight, frameWidth: width, frameHeight: Math.round(boxHeight / scale) }
}
