// The shell's own operations the page is granted: window, dialog, app,
// path, process and updater.
import { bridge } from "./core";
import type { UpdateInfo } from "./types";

const op = <R>(name: string, args: object = {}) => bridge().invoke<R>(`plugin:${name}`, args);
const label = "main";

export interface Size {
  width: number;
  height: number;
}
export interface Position {
  x: number;
  y: number;
}

export const appWindow = {
  minimize: () => op<null>("window|minimize", { label }),
  toggleMaximize: () => op<null>("window|toggle_maximize", { label }),
  close: () => op<null>("window|close", { label }),
  setFullscreen: (value: boolean) => op<null>("window|set_fullscreen", { label, value }),
  isFullscreen: () => op<boolean>("window|is_fullscreen", { label }),
  isMaximized: () => op<boolean>("window|is_maximized", { label }),
  innerSize: () => op<Size>("window|inner_size", { label }),
  outerPosition: () => op<Position>("window|outer_position", { label }),
  scaleFactor: () => op<number>("window|scale_factor", { label }),
  setSize: (s: Size) => op<null>("window|set_size", { label, value: { Logical: s } }),
  setPosition: (p: Position) => op<null>("window|set_position", { label, value: { Logical: p } }),
  center: () => op<null>("window|center", { label }),
};

export interface SaveFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  // The chosen path, or null when the user cancelled.
  save: (title: string, defaultPath: string, filters: SaveFilter[]) => op<string | null>("dialog|save", { options: { title, defaultPath, filters } }),
};

export const app = {
  version: () => op<string>("app|version"),
};

// The path plugin's number for the user's home folder.
const HOME_DIRECTORY = 21;

export const paths = {
  home: () => op<string>("path|resolve_directory", { directory: HOME_DIRECTORY }),
};

export const updater = {
  check: () => op<UpdateInfo | null>("updater|check"),
  download: () => op<null>("updater|download"),
  install: () => op<null>("updater|install"),
  restart: () => op<null>("process|restart"),
};

// The event the shell reports a download's progress with, at most once per
// MiB and once at the end: bytes so far and the package's size (null when
// the server did not say).
export const UPDATE_PROGRESS_EVENT = "updater://download-progress";
export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}
