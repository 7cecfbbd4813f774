import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./i18n";
import "./styles/theme.css";
import "./styles/app.css";
import { applyAppearance, installZoomShortcuts, readAppearance } from "./prefs/appearance";
import { UpdateGate } from "./prefs/UpdateGate";
import { setInPageConfirm, setInPageFolderChooser } from "./ipc/plugins";
import { AppRoot } from "./shell/AppRoot";
import { confirmInPage } from "./shell/ConfirmInPage";
import { chooseFolderInPage } from "./shell/FolderChooser";
import { OnePage, claimPage } from "./shell/OnePage";

applyAppearance(readAppearance());
installZoomShortcuts();
setInPageFolderChooser(chooseFolderInPage);
setInPageConfirm(confirmInPage);
const page = claimPage();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <UpdateGate>
      <OnePage claim={page}>
        <AppRoot />
      </OnePage>
    </UpdateGate>
  </StrictMode>,
);
