// The UI design studio's tab and the per-project controller the tab keeps.
export { uiTab } from "./tab";
export { handDesignRequest, uiDesignController, UiDesignController } from "./controller";
