// What the settings dialog hands each of its sections: the stored settings,
// their save and the dialog's shared state. The sections and the dialog both
// import it, so that a section never reaches back into the dialog.
import type { Project } from "../lib/records";

export type Settings = Record<string, any>;
/** Stores one change; answers true when the backend kept it. */
export type SaveSettings = (change: (s: Settings) => Settings) => Promise<boolean>;

/** What a card does with a change it holds unsaved as the dialog closes: true (or its promise) when the dialog may close. */
export type OnClose = () => boolean | Promise<boolean>;

export interface SectionProps {
  settings: Settings | null;
  save: SaveSettings;
  providers: any[];
  reloadProviders: () => void;
  setBanner: (message: string | null) => void;
  appInfo: any;
  about: any;
  /** The project open in the workspace behind the dialog, or null. */
  project: Project | null;
  /** The control to focus as the section first shows (the dialog reopened after a reload), or null. */
  focus?: string | null;
  /** Gives the dialog's close a say (answers its removal): a card keeps a change it holds unsaved, or asks. */
  onDialogClose?: (say: OnClose) => () => void;
}
