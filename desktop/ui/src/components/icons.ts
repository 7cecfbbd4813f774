// The icon set every view draws from, by the names the views use.
import {
  ArrowUp, Bell, Blocks, Bot, Box, Boxes, Bug, Check, ChevronDown, ChevronRight, ChevronUp, CircleDot, Circle,
  ClipboardCheck, FlaskConical, Gamepad2, House, Image, Info, Layers, LayoutGrid, Library, Lightbulb,
  File, Folder, Map, Mic, MonitorPlay, NotebookPen, Pause, PinOff, Pin, RefreshCw, Rocket, RotateCcwClock, Search,
  Send, Settings, ShieldCheck, SlidersHorizontal, Sparkles, SquarePen, SquareTerminal, Square, Star,
  Stethoscope, TriangleAlert, Undo2, UserRound, Users, Volume2, X, Zap,
} from "lucide-react";

export const icons = {
  "arrow-up": ArrowUp, file: File, folder: Folder,
  bell: Bell, blocks: Blocks, bot: Bot, box: Box, boxes: Boxes, bug: Bug, check: Check,
  "chevron-down": ChevronDown, "chevron-right": ChevronRight, "chevron-up": ChevronUp,
  "circle-dot": CircleDot, circle: Circle, "clipboard-check": ClipboardCheck, "flask-conical": FlaskConical,
  "gamepad-2": Gamepad2, house: House, image: Image, info: Info, layers: Layers, "layout-grid": LayoutGrid,
  library: Library, lightbulb: Lightbulb, map: Map, mic: Mic, "monitor-play": MonitorPlay,
  "notebook-pen": NotebookPen, pause: Pause, "pin-off": PinOff, pin: Pin, "refresh-cw": RefreshCw,
  rocket: Rocket, "rotate-ccw-clock": RotateCcwClock, search: Search, send: Send, settings: Settings,
  "shield-check": ShieldCheck, "sliders-horizontal": SlidersHorizontal, sparkles: Sparkles,
  "square-pen": SquarePen, "square-terminal": SquareTerminal, square: Square, star: Star, stethoscope: Stethoscope,
  "triangle-alert": TriangleAlert, "undo-2": Undo2, "user-round": UserRound, users: Users,
  "volume-2": Volume2, x: X, zap: Zap,
} as const;

export type IconName = keyof typeof icons;
