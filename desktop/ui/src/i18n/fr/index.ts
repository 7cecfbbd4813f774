// The English-to-French dictionary, merged from its groups in order: a later
// group's text wins over an earlier one for the same key.
import { shell } from "./shell";
import { backend } from "./backend";
import { shared } from "./shared";
import { providers } from "./providers";
import { settled } from "./settled";
import { review } from "./review";
import { workspace } from "./workspace";
import { settings } from "./settings";
import { agent } from "./agent";
import { panels } from "./panels";
import { performance } from "./performance";
import { notebook } from "./notebook";
import { doctor } from "./doctor";
import { plan } from "./plan";
import { team } from "./team";
import { backups } from "./backups";
import { uiDesign } from "./uiDesign";
import { testlab } from "./testlab";
import { workshop } from "./workshop";
import { animation } from "./animation";
import { account } from "./account";
import { voice } from "./voice";
import { library } from "./library";
import { threed } from "./threed";
import { assetbank } from "./assetbank";

const groups: Record<string, string>[] = [shell, backend, shared, providers, review, workspace, settings, agent, panels, performance, notebook, doctor, plan, team, backups, uiDesign, testlab, workshop, animation, account, voice, library, threed, assetbank, settled];

export const uiDictionary: Record<string, string> = Object.assign(Object.create(null), ...groups);
